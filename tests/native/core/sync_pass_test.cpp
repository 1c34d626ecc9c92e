// Whole sync passes against the stand-in Dorv: what each recording's outcome
// does to the vault and the report, the notes phase, the `sync_now` command
// and the background loop on an injected clock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "audio/wav.hpp"
#include "lib/shell/commands.hpp"
#include "notities/notes_store.hpp"
#include "support/fake_desktop.hpp"
#include "support/sync_fixture.hpp"
#include "sync/notes_upload.hpp"
#include "sync/sync_errors.hpp"
#include "sync/sync_loop.hpp"
#include "sync/sync_pass.hpp"
#include "sync/upload.hpp"

namespace morquel {
namespace {

using test::pattern_bytes;
using test::SyncTest;

class SyncPass : public SyncTest {
protected:
    // For tests that expect the round itself to succeed, even if single recordings fail inside it.
    // A failed round is recorded and gives an empty report, so the test goes on; tests of a
    // refused round call run_sync_round themselves.
    SyncRapport pass() {
        auto r = run_sync_round(data, env);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : SyncRapport{};
    }
    std::string path(const std::string& id) { return folder(id).string(); }
    // Counts how often a text occurs in the log, so a test can tell once from twice.
    std::size_t count(const std::string& needle) {
        auto log = logged();
        std::size_t n = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }
    // Saving again under the same id replaces the text and raises the local revision.
    void save_notes(const std::string& id, const std::string& text) {
        ASSERT_TRUE(save_local_notes(keychain, data, id, text, "1").ok());
    }
    NotitieMeta notes_meta(const std::string& id) {
        auto m = parse_notes_meta(data / "notities" / id);
        EXPECT_TRUE(m.ok()) << m.error().full();
        return m.ok() ? *m : NotitieMeta{};
    }
    bool notes_exist(const std::string& id) { return std::filesystem::exists(data / "notities" / id); }
    std::int64_t new_conversation() {
        auto r = dorv_->request("lan", "POST", "/api/v1/recordings",
                                {{"Authorization", "Bearer " + dorv_->token()}, {"Content-Type", "application/json"}},
                                R"({"ctype":"vrij","title":null,"goal":null,"participants":null,"consent":true})");
        return Json::parse(r.body)["conversation_id"].get<std::int64_t>();
    }
    // Notes bound to a conversation on the stand-in, as an upload leaves them.
    void bound_notes(const std::string& id, const std::string& text, std::int64_t cid) {
        // Saving comes first: the binding applies to notes that are already on the device.
        save_notes(id, text);
        ASSERT_TRUE(bind_notes_to_conversation(data, id, cid, link().fingerprint).ok());
    }
};

TEST_F(SyncPass, AFreshDeviceGetsTheEmptyReportWithoutALink) {
    // Not paired at all: no folder, no link, no error.
    auto r = run_sync_round(data, env);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, SyncRapport{});
    EXPECT_TRUE(dorv_->log().empty());
    // With a recording but no pairing the pass cannot start.
    add_recording("1700000000001", {{"mic", "x"}});
    // With something to send, a missing pairing fails the whole round instead of showing up as an
    // error in the report.
    auto unpaired = run_sync_round(data, env);
    ASSERT_FALSE(unpaired.ok());
    EXPECT_EQ(unpaired.error().full(), kNotPairedText);
}

TEST_F(SyncPass, A401StopsThePassAndSkipsTheNotes) {
    pair();
    for (auto id : {"1700000000001", "1700000000002", "1700000000003"}) add_recording(id, {{"mic", pattern_bytes(10)}});
    // These belong to the recording that does go up, so only the 401 can be the reason that they
    // are not sent.
    save_notes("1700000000001", "eerste");
    // The second recording's creation is answered 401.
    dorv_->add_fault(
        {{"path", "/api/v1/recordings"}, {"method", "POST"}, {"responses", Json::array({"pass", {{"status", 401}}})}});
    auto r = pass();
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_TRUE(r.reauth_required);
    // The refused recording and the untried one both still wait.
    EXPECT_EQ(r.remaining, 2u);
    EXPECT_EQ(r.errors, (std::vector<std::string>{path("1700000000002") + ": " + Revoked{}.text()}));
    // Four requests carry the first recording through, and the fifth is the creation answered 401.
    EXPECT_EQ(requests("/api/v1/recordings").size(), 4u + 1u) << "the third recording is never tried";
    EXPECT_TRUE(requests("/api/v1/conversations").empty()) << "no notes after a 401";
    EXPECT_NE(logged().find("sync gestopt: koppeling ingetrokken (401)"), std::string::npos);
}

TEST_F(SyncPass, AnUnknownConversationIsSentAgainOnceAsANewOne) {
    pair();
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    change_manifest("1700000000001", [&](Manifest& m) {
        m.conversation_id = 4242;  // forgotten by the Dorv
        // With the fingerprint of the paired Dorv the pass takes 4242 as a conversation of this
        // Dorv and asks for it, instead of treating the recording as another Dorv's.
        m.dorv_fingerprint = link().fingerprint;
    });
    auto r = pass();
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(count("opname gaat opnieuw als nieuw gesprek: de Dorv kent dit gesprek niet (meer)"), 1u);
    EXPECT_EQ(conversations().size(), 1u);

    // Twice in one pass: reported, no third attempt.
    add_recording("1700000000002", {{"mic", pattern_bytes(10)}});
    // Both answers are for the question which pieces the Dorv already holds. The first makes the
    // pass start over with a new conversation, the second ends the attempt for this pass.
    dorv_->add_fault({{"pathPattern", "/api/v1/recordings/:c/tracks/mic/chunks"},
                      {"responses", Json::array({{{"status", 404}, {"body", {{"code", "gesprek_onbekend"}}}},
                                                 {{"status", 404}, {"body", {{"code", "gesprek_onbekend"}}}}})}});
    dorv_->clear_log();
    auto twice = pass();
    EXPECT_EQ(twice.uploaded, 0u);
    ASSERT_EQ(twice.errors.size(), 1u);
    EXPECT_EQ(twice.errors[0], path("1700000000002") + ": de Dorv kent dit gesprek niet (meer)");
    EXPECT_EQ(requests("/api/v1/recordings").size(), 4u) << "two creations, two status requests";
}

TEST_F(SyncPass, ARefusedRecordingIsBlockedWithTheKindsOwnText) {
    pair();
    // The track below has 10 bytes, over this limit of 5.
    dorv_settings({{"trackLimit", {{"mic", 5}}}});
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    auto first = pass();
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_EQ(first.errors[0], path("1700000000001") + ": " + TeGroot{}.text());
    EXPECT_EQ(first.geblokkeerd, 1u);
    // The reason is kept in the manifest, so it outlives the pass and can be reported again later.
    EXPECT_EQ(manifest("1700000000001").geblokkeerd, TeGroot{}.text()) << "the reason is the kind, not its context";
    dorv_->clear_log();
    auto later = pass();
    // The second pass repeats the stored reason and sends nothing: a blocked recording is not
    // offered again by itself.
    EXPECT_EQ(later.errors, (std::vector<std::string>{path("1700000000001") + ": " + TeGroot{}.text()}));
    EXPECT_TRUE(requests().empty());

    dorv_settings({{"refuse", "geen toestemming vastgelegd"}});
    add_recording("1700000000002", {{"mic", pattern_bytes(10)}});
    (void)pass();
    // For this kind the Dorv's own words are part of the stored reason.
    EXPECT_EQ(manifest("1700000000002").geblokkeerd, "de Dorv weigert deze opname: geen toestemming vastgelegd");
}

TEST_F(SyncPass, ARecordingWaitingForItsOwnDorvGoesOnceThatDorvIsBack) {
    pair();
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    // The state of a recording held back for another Dorv, but with the fingerprint of the one
    // paired now. The match alone must lift the block, without a confirmation by the user.
    change_manifest("1700000000001", [&](Manifest& m) {
        m.dorv_fingerprint = link().fingerprint;
        m.wacht_op_bevestiging = true;
        m.geblokkeerd = kOtherDorvReason;
    });
    auto r = pass();
    EXPECT_EQ(r.uploaded, 1u);
    EXPECT_EQ(r.remaining, 0u);
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(SyncPass, AnInterruptedStoreIsFinishedAndSentInTheSamePass) {
    pair();
    // The stop was cut after writing the manifest: mic still plain in the working folder.
    const std::string mic = pattern_bytes(50, 4);
    test::write_text(data / "recordings" / "1700000000001" / "mic.wav", mic);
    test::write_text(data / "recordings" / "1700000000001" / "meta.json", "{}");
    Manifest m;
    m.local_id = "1700000000001";
    m.started_at = "1700000000001";
    m.duration_sec = 3.0;
    // Marks a store that was not finished; the pass has to complete it before it can send
    // anything.
    m.bezig = true;
    // Both tracks are still planned, and neither has a file in the vault. Only the mic has a WAV
    // in the working folder, so it can be stored, while the system track has to be dropped from
    // the manifest.
    m.tracks = {{"mic", "mic.wav.age", false, true}, {"system", "system.wav.age", false, true}};
    std::filesystem::create_directories(folder("1700000000001"));
    ASSERT_TRUE(write_manifest(folder("1700000000001"), m).ok());
    auto r = pass();
    EXPECT_EQ(r.uploaded, 1u) << (r.errors.empty() ? "" : r.errors[0]);
    auto conv = conversations();
    ASSERT_EQ(conv.size(), 1u);
    EXPECT_EQ(conv[0]["tracks"].size(), 1u) << "the vanished system track is not sent";
    // The hash is that of the plain bytes: the track was encrypted into the vault on the way and
    // must arrive unchanged.
    EXPECT_EQ(track_on_dorv(conv[0]["id"].get<std::int64_t>(), "mic")["sha256"], test::sha256_hex(mic));
    // Once the track is stored the plain copy must not stay behind.
    EXPECT_FALSE(std::filesystem::exists(data / "recordings" / "1700000000001"));
}

TEST_F(SyncPass, AnUnreadableManifestIsReportedAndKept) {
    pair();
    test::write_text(folder("1700000000001") / "manifest.json", "{kapot");
    auto r = pass();
    ASSERT_EQ(r.errors.size(), 1u);
    // Only the start of the message is fixed, as the rest is the detail of the parse error.
    EXPECT_EQ(r.errors[0].rfind(path("1700000000001") + ": manifest parsen", 0), 0u) << r.errors[0];
    EXPECT_TRUE(std::filesystem::exists(folder("1700000000001") / "manifest.json"));
}

TEST_F(SyncPass, NotesGoUpAfterTheirRecordingAndLeaveOnceConfirmed) {
    pair();
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    save_notes("1700000000001", "een");
    save_notes("1700000000001", "twee");
    // Three saves before any upload, so the local revision is 3 when the pass runs. The test binds
    // nothing: the upload of the recording has to tie the notes to the new conversation.
    save_notes("1700000000001", "drie");
    auto r = pass();
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_FALSE(notes_exist("1700000000001"));
    // The Dorv counts the uploads it accepts, not the saves on the device: only the last text was
    // sent, so its revision is 1.
    EXPECT_EQ(conversations()[0]["notes"], Json::parse(R"({"text":"drie","revision":1})"));
    EXPECT_NE(logged().find("notities van opname 1700000000001 bevestigd door de Dorv"), std::string::npos);
}

TEST_F(SyncPass, ASaveDuringTheNotesUploadStaysForTheNextPass) {
    pair();
    const auto cid = new_conversation();
    bound_notes("1700000000001", "eerste", cid);
    // The Dorv now holds a notes upload until the gate is opened, which gives the test a moment in
    // the middle of it.
    dorv_settings({{"notesGate", true}});
    // Filled by the thread and read only after the join.
    std::optional<Result<SyncRapport>> result;
    std::thread t([&] { result.emplace(run_sync_round(data, env)); });
    while (dorv_->control("GET", "/sync/gate")["waiting"].get<int>() == 0) std::this_thread::yield();
    // The loop above waited until the upload hung at the gate, so this save surely comes after the
    // first text was sent. Opening the gate earlier could let the pass finish first.
    save_notes("1700000000001", "tweede");
    dorv_->control("POST", "/sync/gate/open");
    t.join();
    ASSERT_TRUE(result->ok());
    auto m = notes_meta("1700000000001");
    EXPECT_EQ(m.revisie, 2u);
    // Revision 1 was sent and confirmed, but 2 was saved meanwhile. As the two differ the notes
    // stay; removing them on the confirmation would lose the second text.
    EXPECT_EQ(m.bevestigd, 1u);
    EXPECT_EQ(m.server_revisie, 1u);
    dorv_->clear_log();
    (void)pass();
    EXPECT_FALSE(notes_exist("1700000000001"));
    // The next pass sends the newer text on top of server revision 1, which makes it 2 and
    // confirms everything, so the local notes can go.
    EXPECT_EQ(conversations()[0]["notes"], Json::parse(R"({"text":"tweede","revision":2})"));
}

TEST_F(SyncPass, ARevisionConflictIsDecidedByWhatTheDorvHolds) {
    struct Row {
        const char* name;
        const char* remote;
        bool kept;          // the notes stay on the device
        const char* error;  // "" for none
        int puts;
    };
    // Each row starts with a refused PUT, after which the pass looks at the text on the Dorv. The
    // same text needs nothing more, blank text is overwritten with a second PUT, and any other
    // text is left alone and reported as a conflict.
    std::vector<Row> rows = {
        {"same text", "mijn tekst", false, "", 1},
        {"blank text", "  \n", false, "", 2},
        {"other text", "andere tekst", true, kNotesOtherVersionText, 1},
    };
    pair();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->reset();
        const auto cid = new_conversation();
        // The notes below were never confirmed by this Dorv, so revision 4 is ahead of what the
        // device knows and its first PUT conflicts.
        Json remote = {{"text", row.remote}, {"revision", 4}};
        dorv_->control("PUT", "/sync/conversations/" + std::to_string(cid) + "/notes", &remote);
        bound_notes("1700000000001", "mijn tekst", cid);
        // Drops the requests of the setup, so the PUTs counted below are those of the pass.
        dorv_->clear_log();
        auto r = pass();
        EXPECT_EQ(notes_exist("1700000000001"), row.kept);
        if (std::string(row.error).empty()) {
            EXPECT_TRUE(r.errors.empty());
        } else {
            EXPECT_EQ(r.errors,
                      (std::vector<std::string>{"notities van opname 1700000000001: " + std::string(row.error)}));
            EXPECT_TRUE(notes_meta("1700000000001").conflict);
            // The revision found on the Dorv is kept with the notes, next to the conflict mark.
            EXPECT_EQ(notes_meta("1700000000001").server_revisie, 4u);
        }
        int puts = 0;
        // Adds one for each request line that starts with PUT, so the fetch of the remote text is
        // not counted.
        for (const auto& q : requests("/api/v1/conversations/")) puts += q.rfind("PUT", 0) == 0;
        EXPECT_EQ(puts, row.puts);
        if (row.kept) {
            dorv_->clear_log();
            (void)pass();
            EXPECT_TRUE(requests().empty()) << "notes in conflict are not sent again";
        }
        (void)delete_local_notes(data, "1700000000001");
    }
}

TEST_F(SyncPass, ASecondConflictAfterABlankRemoteIsReported) {
    pair();
    const auto cid = new_conversation();
    // Blank, so the pass may overwrite it after the first conflict; the scripted answers then
    // refuse the second PUT as well.
    Json blank = {{"text", ""}, {"revision", 2}};
    dorv_->control("PUT", "/sync/conversations/" + std::to_string(cid) + "/notes", &blank);
    bound_notes("1700000000001", "tekst", cid);
    dorv_->add_fault({{"path", "/api/v1/conversations/" + std::to_string(cid) + "/notes"},
                      {"method", "PUT"},
                      {"responses", Json::array({{{"status", 409}}, {{"status", 409}}})}});
    auto r = pass();
    // The plain conflict text, not the one for another version: the remote text was blank, so
    // there is no other version to speak of.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"notities van opname 1700000000001: " + NotitieConflict{}.text()}));
    EXPECT_EQ(requests("/api/v1/conversations/").size(), 3u) << "put, get, put; no second fetch";
    EXPECT_TRUE(notes_exist("1700000000001"));
}

TEST_F(SyncPass, NotesOfAForgottenConversationGoOnlyWhenTheirRecordingIsGone) {
    pair();
    // Recording gone: the notes go too.
    bound_notes("1700000000001", "weg", 999);
    // Recording still waiting (its new upload failed this pass): the notes stay, unbound.
    add_recording("1700000000002", {{"mic", pattern_bytes(10)}});
    // The Dorv does not know 998, so this recording is to be sent again as a new conversation. The
    // 503 below makes that creation fail, and the recording keeps waiting.
    change_manifest("1700000000002", [&](Manifest& m) {
        m.conversation_id = 998;
        m.dorv_fingerprint = link().fingerprint;
    });
    bound_notes("1700000000002", "blijft", 998);
    dorv_->add_fault(
        {{"path", "/api/v1/recordings"}, {"method", "POST"}, {"responses", Json::array({{{"status", 503}}})}});
    auto r = pass();
    EXPECT_FALSE(notes_exist("1700000000001"));
    ASSERT_TRUE(notes_exist("1700000000002"));
    auto m = notes_meta("1700000000002");
    // Bound to 998 the notes could never arrive. Without a conversation and with nothing
    // confirmed, they are free to go along with the recording's next one.
    EXPECT_FALSE(m.conversation_id.has_value());
    EXPECT_EQ(m.bevestigd, 0u);
    EXPECT_EQ(m.revisie, 1u);
    EXPECT_NE(logged().find("notities van opname 1700000000001: gesprek 999 bestaat niet meer op de Dorv — lokale "
                            "notities opgeruimd"),
              std::string::npos);
    // The next pass sends the recording as a new conversation, and its notes with it.
    auto next = pass();
    EXPECT_EQ(next.uploaded, 1u);
    EXPECT_FALSE(notes_exist("1700000000002"));
    auto conv = conversations();
    // The last conversation is the one the second pass created for the waiting recording.
    EXPECT_EQ(conv.back()["notes"]["text"], "blijft");
}

TEST_F(SyncPass, NotesWithoutAConversationOrOfAnotherDorvAreLeftAlone) {
    pair();
    save_notes("1700000000001", "nog geen gesprek");
    save_notes("1700000000002", "andere Dorv");
    // A fingerprint of 64 times b stands for a Dorv other than the paired one.
    ASSERT_TRUE(bind_notes_to_conversation(data, "1700000000002", 5, std::string(64, 'b')).ok());
    auto r = pass();
    EXPECT_TRUE(r.errors.empty());
    // Neither kind of notes is an error: both are passed over without a request and wait on the
    // device.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(notes_exist("1700000000001"));
    EXPECT_TRUE(notes_exist("1700000000002"));
}

TEST_F(SyncPass, A401InTheNotesDropsTheirEarlierErrorsAndStops) {
    pair();
    const auto cid = new_conversation();
    bound_notes("1", "een", cid);  // its 500 is an error the 401 drops
    bound_notes("2", "twee", cid);
    bound_notes("3", "drie", cid);
    // The first PUT is answered 500 and the second 401. The 500 alone would be reported as an
    // error of its notes, and the pass would go on to the next.
    dorv_->add_fault({{"pathPrefix", "/api/v1/conversations/"},
                      {"method", "PUT"},
                      {"responses", Json::array({{{"status", 500}}, {{"status", 401}}})}});
    auto r = pass();
    EXPECT_TRUE(r.reauth_required);
    // One general line without a recording id: with the pairing gone, the user has a single thing
    // to put right.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"notities: " + Revoked{}.text()}));
    EXPECT_EQ(requests("/api/v1/conversations/").size(), 2u) << "the third notes are not tried";
}

TEST_F(SyncPass, SyncNowAnswersTheReportAndAnnouncesARevokedPairing) {
    pair();
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    const CommandSpec* spec = command_table().find("sync_now");
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->blocking);
    auto answer = run_command(app, *spec, Json::object());
    ASSERT_TRUE(answer.ok()) << answer.error().full();
    // The exact text fixes the names and the order of the keys in the command's answer.
    EXPECT_EQ(to_compact(*answer),
              R"({"geblokkeerd":0,"uploaded":1,"remaining":0,"errors":[],"reauth_required":false})");
    EXPECT_TRUE(desktop.events_named(kPairingRevokedEvent).empty());

    // The Dorv now accepts only another token, so the one this device holds gets a 401.
    dorv_->patch_state({{"tokens", Json::array({"ander-token"})}});
    // Gives the pass something to send. Its recording is already gone, and with nothing to upload
    // there would be no request and so no 401.
    bound_notes("1700000000002", "tekst", 5);
    auto revoked = run_command(app, *spec, Json::object());
    // A revoked pairing is not an error of the command: the answer is a normal report with
    // reauth_required set, and the event comes beside it.
    ASSERT_TRUE(revoked.ok());
    EXPECT_TRUE((*revoked)["reauth_required"].get<bool>());
    auto events = desktop.events_named(kPairingRevokedEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload.is_null());

    // An instance that is not the primary one is refused with an error instead of a report.
    app.state->is_primary = false;
    auto second = run_command(app, *spec, Json::object());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full().rfind("Morquel draait al", 0), 0u);
}

TEST_F(SyncPass, TheLoopWaitsThirtySecondsBeforeEachPassAndOnlyWhilePaired) {
    add_recording("1700000000001", {{"mic", pattern_bytes(10)}});
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    std::vector<std::chrono::seconds> slept;
    std::vector<bool> sent_before_wait;
    // Takes the place of the clock: it notes the time asked for and returns at once. Returning
    // false ends the loop.
    auto wait = [&](std::chrono::seconds d) {
        slept.push_back(d);
        // The folder leaves the vault once the recording is confirmed, so its absence shows that
        // an earlier round has sent it.
        sent_before_wait.push_back(!std::filesystem::exists(folder("1700000000001")));
        if (slept.size() == 2) pair();  // paired during the second wait
        // True for the first three waits, false for the fourth. The first round runs unpaired, the
        // second sends the recording, because the pairing came during its wait, and the third
        // finds nothing left to send.
        return slept.size() < 4;
    };
    run_sync_loop(app, wait);
    // Every wait is 30 seconds, the first one included, so no round starts right away.
    EXPECT_EQ(slept, std::vector<std::chrono::seconds>(4, std::chrono::seconds(30)));
    // Unpaired for two rounds: nothing went out; paired: sent in the pass after the wait.
    EXPECT_EQ(sent_before_wait, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(conversations().size(), 1u);
}

// Kept audio is stored while the device is unpaired, as the stop promised: it
// waits in the queue encrypted, not in plain files, until there is a Dorv.
TEST_F(SyncPass, TheLoopStoresKeptAudioWhileUnpaired) {
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    // A header that announces no sound at all, while 32000 bytes follow it. The length has to come
    // from the file, or the audio would count as empty.
    const auto h = wav::canonical_header(0);
    const auto working = data / "recordings" / "1700000000010";
    test::write_text(working / "mic.wav",
                     std::string(reinterpret_cast<const char*>(h.data()), h.size()) + pattern_bytes(32000, 3));
    test::write_text(working / "meta.json", R"({"meta":{"ctype":"intake","consent":true},"started_at":"x"})");
    int waits = 0;
    // True for the first wait only, so the loop does exactly one round.
    run_sync_loop(app, [&](std::chrono::seconds) { return ++waits == 1; });
    EXPECT_FALSE(std::filesystem::exists(working));
    auto m = read_manifest(folder("1700000000010"));
    ASSERT_TRUE(m.ok()) << m.error().full() << "\n" << logged();
    // The store is complete, not halfway: the manifest is no longer marked as busy and the track
    // is no longer planned.
    EXPECT_FALSE(m->bezig);
    ASSERT_EQ(m->tracks.size(), 1u);
    // In the vault but not uploaded, so it goes out as soon as there is a pairing.
    EXPECT_EQ(m->tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
    EXPECT_TRUE(requests().empty());
}

// Audio that a writer kept when it could not write on (a full disk), or that a
// failed stop left, reaches the vault and the Dorv at the next pass without a
// restart; the running recording's folder and a finishing one stay untouched.
TEST_F(SyncPass, WorkingFoldersLeftBehindReachTheDorvAtTheNextPass) {
    pair();
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    const auto h = wav::canonical_header(0);  // sizes as of a stale header
    // Inside this lambda data is the number of sound bytes and hides the fixture's folder of that
    // name, which the next lambda does use.
    auto wav_of = [&](std::size_t data) {
        return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + pattern_bytes(data, 3);
    };
    auto working = [&](const std::string& id) { return data / "recordings" / id; };
    const std::string meta = R"({"meta":{"ctype":"intake","consent":true},"started_at":"x"})";
    // A stop that found no track it could store (the only writer failed).
    test::write_text(working("1700000000010") / "mic.wav", wav_of(32000));
    test::write_text(working("1700000000010") / "meta.json", meta);
    // A stop that stored the system track; the failed mic stayed behind.
    add_recording("1700000000012", {{"system", pattern_bytes(64, 5)}});
    // No meta.json this time: the recording already has its manifest in the vault, and the mic has
    // to be added to that.
    test::write_text(working("1700000000012") / "mic.wav", wav_of(16000));
    // The recording that runs now.
    test::write_text(working("1700000000011") / "mic.wav", wav_of(3200));
    test::write_text(working("1700000000011") / "meta.json", meta);
    // This id is how the pass tells the running recording's folder from those left behind. The
    // lock is held for this statement only, so the pass below can take it.
    app.state->recorder.lock()->local_id = "1700000000011";

    // While a stop finishes nothing is touched: its folder may be halfway.
    app.state->finalising = true;
    // Called directly, as a whole pass would also send; here only the refusal to touch the folders
    // counts.
    recover_left_recordings(app);
    EXPECT_TRUE(std::filesystem::exists(working("1700000000010") / "mic.wav"));
    app.state->finalising = false;

    // The app's pass first stores what was left behind and then sends it, so one call is enough
    // for both steps.
    auto report = run_app_sync_pass(app);
    ASSERT_TRUE(report.ok()) << report.error().full();
    // The recordings ending in 10 and 12; the running one, ending in 11, is not counted.
    EXPECT_EQ(report->uploaded, 2u) << logged();
    EXPECT_FALSE(std::filesystem::exists(working("1700000000010")));
    EXPECT_FALSE(std::filesystem::exists(working("1700000000012")));
    EXPECT_TRUE(std::filesystem::exists(working("1700000000011") / "mic.wav"));
    // The running recording must not get a vault folder either: its writer is still adding to the
    // file.
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000011")));

    // By title: the stopped one has its own, the other one none.
    std::map<std::string, std::set<std::string>> tracks;
    for (const auto& c : conversations()) {
        EXPECT_TRUE(c["completed"].get<bool>());
        // A conversation without a title has null there, and reading that as text would throw.
        const std::string title = c["meta"]["title"].is_string() ? c["meta"]["title"].get<std::string>() : "";
        for (const auto& [name, t] : c["tracks"].items()) tracks[title].insert(name);
    }
    // The mic that stayed behind ends up in the same conversation as its system track, not in one
    // of its own. The map and the sets make the comparison independent of the order of arrival.
    EXPECT_EQ(tracks, (std::map<std::string, std::set<std::string>>{{"", {"mic"}},
                                                                    {"Gesprek 1700000000012", {"mic", "system"}}}));
}

}  // namespace
}  // namespace morquel
