// The queue commands on a real vault: listing, lifting a block, removing on
// request (with the notes that must outlive the recording), exporting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "audio/wav.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "notities/notes_store.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/manifest.hpp"
#include "sync/sync_lock.hpp"
#include "sync/vault_finish.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// The LiftingABlock case that carries this text expects the full reset, with conversation and
// fingerprint cleared and its tracks unsent again, while the case with another refusal text keeps
// its conversation. It is compared as stored text, so its wording counts.
constexpr const char* kOtherDorvReason =
    "deze opname is gemaakt voor een andere Dorv dan waar dit apparaat nu aan gekoppeld is";

class QueueCommands : public test::VaultCommandTest {
protected:
    // Sends the id under both spellings. The two commands that change the vault require localId;
    // RefusalsChangeNothing shows that local_id alone is turned down.
    Json id_args(const std::string& id) { return Json{{"localId", id}, {"local_id", id}}; }
    fs::path vault(const std::string& id) { return data / "vault" / id; }
    // A finished recording as the stop leaves it, adjusted by the case.
    Manifest put(const std::string& id, const std::function<void(Manifest&)>& adjust = {}) {
        // The defaults leave mic unsent and system uploaded, which is where tracks_total 2 and
        // tracks_uploaded 1 in the listing come from.
        Manifest m;
        m.local_id = id;
        m.meta.ctype = "intake";
        m.duration_sec = 12.5;
        m.started_at = id;
        m.tracks = {{"mic", "mic.wav.age", false, false}, {"system", "system.wav.age", true, false}};
        // A fingerprint is filled in so that clearing it, as the other-Dorv case expects, is a
        // visible change.
        m.dorv_fingerprint = std::string(64, 'a');
        // Runs after the defaults so a case can override any of them. The test for an empty
        // function is needed because calling one throws std::bad_function_call.
        if (adjust) adjust(m);
        fs::create_directories(vault(id));
        // Plain filler instead of real ciphertext, and nothing is written for system. That is
        // enough for listing, lifting and removing; the export test needs real audio and therefore
        // does not use this helper.
        write_text(vault(id) / "mic.wav.age", "versleuteld");
        // EXPECT instead of ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(write_manifest(vault(id), m).ok());
        return m;
    }
    // Calling this twice for one id makes a second save, which RemovingOnRequest uses to leave a
    // later save unconfirmed. On failure it records the error and answers an empty meta, so the
    // result is not dereferenced.
    NotitieMeta notes(const std::string& id) {
        auto r = save_local_notes(keychain, data, id, "aantekening", "1");
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : NotitieMeta{};
    }
};

// The newer id is stored first and expected second, so the order of the answer cannot simply be
// the order of creation.
TEST_F(QueueCommands, ListPendingAnswersOneItemPerReadableManifestOldestFirst) {
    auto empty = call("list_pending");
    ASSERT_TRUE(empty.ok()) << empty.error().full();
    // A vault folder that does not exist yet counts as an empty queue, unlike the vault at the end
    // of this test that exists but cannot be read as a folder.
    EXPECT_EQ(*empty, Json::array()) << "no vault folder yet";

    put("1765000000002", [](Manifest& m) {
        // This is 2^53 + 1. Passing through a double would turn it into 9007199254740992, so the
        // dump checked below shows that the id stays an integer all the way.
        m.conversation_id = 9007199254740993;  // beyond a double's exact range
        m.geblokkeerd = "te groot";
        m.overgeslagen_sporen = {"system"};
    });
    put("1765000000001");
    fs::create_directories(vault("1765000000003"));
    // Broken JSON in one folder may not fail the whole listing: the entry is left out, the log
    // names it, and the two readable recordings still come back.
    write_text(vault("1765000000003") / "manifest.json", "{kapot");

    auto r = call("list_pending");
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_EQ(r->size(), 2u) << r->dump();
    // Comparing the dumped text pins the key order as well, and that empty values appear as null
    // instead of being dropped.
    EXPECT_EQ((*r)[0].dump(),
              R"({"local_id":"1765000000001","ctype":"intake","duration_sec":12.5,"started_at":"1765000000001",)"
              R"("tracks_total":2,"tracks_uploaded":1,"conversation_id":null,"geblokkeerd":null,"afgerond":false,)"
              R"("overgeslagen_sporen":[],"wacht_op_bevestiging":false})");
    EXPECT_EQ((*r)[1]["conversation_id"].dump(), "9007199254740993");
    EXPECT_EQ((*r)[1]["geblokkeerd"], "te groot");
    EXPECT_EQ((*r)[1]["overgeslagen_sporen"], Json::array({"system"}));
    EXPECT_NE(logged().find("vault: manifest onleesbaar in"), std::string::npos);

    auto status = call("recording_status");
    ASSERT_TRUE(status.ok()) << status.error().full();
    // Pending is 2: the blocked recording counts, the unreadable one does not.
    EXPECT_EQ(status->dump(),
              R"({"recording":false,"paused":false,"local_id":null,"elapsed_sec":0.0,"pending":2,"level":0.0})");

    // A vault that cannot be listed: the listing says why, the status counts 0.
    fs::remove_all(data / "vault");
    // A regular file under the folder's name makes opening it as a directory fail with ENOTDIR,
    // which is error 20 on Linux.
    write_text(data / "vault", "geen map");
    auto bad = call("list_pending");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().full(), "vault-map lezen: Not a directory (os error 20)");
    // The status call still succeeds here, so a broken vault does not take the recording status
    // down with it.
    EXPECT_EQ((*call("recording_status"))["pending"], 0);
}

TEST_F(QueueCommands, LiftingABlock) {
    struct Case {
        const char* name;
        std::function<void(Manifest&)> setup;
        const char* error;                      // nullptr: answers null
        std::function<void(Manifest&)> expect;  // the manifest after, from the one before
    };
    const Case cases[] = {
        {"refused by the Dorv: only the reason goes",
         [](Manifest& m) {
             m.geblokkeerd = "de Dorv weigert deze opname";
             // Both conversation ids have to survive this lift; the expectation below clears the
             // reason and nothing else.
             m.conversation_id = 41;
             m.resample_cid = 41;
         },
         nullptr, [](Manifest& m) { m.geblokkeerd.reset(); }},
        {"made for another Dorv: sent again from the start as a new conversation",
         [](Manifest& m) {
             m.geblokkeerd = kOtherDorvReason;
             m.wacht_op_bevestiging = true;
             m.conversation_id = 41;
             m.resample_cid = 41;
         },
         nullptr,
         [](Manifest& m) {
             m.geblokkeerd.reset();
             m.wacht_op_bevestiging = false;
             m.conversation_id.reset();
             m.resample_cid.reset();
             m.dorv_fingerprint.reset();
             // The system track was stored as uploaded by put, so this puts it back to unsent and
             // both tracks are offered again.
             for (auto& t : m.tracks) t.uploaded = false;
         }},
        {"not blocked at all: nothing to lift, written as it was", {}, nullptr, [](Manifest&) {}},
        {"completed: the skipped track cannot follow",
         [](Manifest& m) {
             m.afgerond = true;
             m.geblokkeerd = "te groot";
             m.overgeslagen_sporen = {"system"};
         },
         "deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee", [](Manifest&) {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives every case its own folder in the one vault the test shares: the first gets
        // 1765000000010, the next 1765000000011.
        const std::string id = "17650000000" + std::to_string(10 + n++);
        Manifest before = put(id, c.setup);
        auto r = call("opnieuw_versturen", id_args(id));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_TRUE(r->is_null());
        }
        // The expected manifest is the earlier one plus the changes the case names. Comparing it
        // whole means a field the command touched without being listed fails the test too.
        Manifest want = before;
        c.expect(want);
        EXPECT_EQ(read_manifest(vault(id)).value(), want);
    }
    // Looked for once after the loop, so it proves that a lift was logged, not which case did it.
    EXPECT_NE(logged().find("[INFO] blokkade opgeheven; opname wordt weer aangeboden"), std::string::npos) << logged();
}

// Refusals that leave the vault exactly as it was, for both commands that change it.
TEST_F(QueueCommands, RefusalsChangeNothing) {
    // Blocked on purpose: in this state both commands would accept the recording, so an unchanged
    // manifest shows that the refusal held, not that there was nothing to do.
    put("17", [](Manifest& m) { m.geblokkeerd = "te groot"; });
    const std::string before = read_text(vault("17") / "manifest.json");
    // A folder without a manifest gets past the id check and fails only when the manifest is read.
    fs::create_directories(vault("18"));
    struct Case {
        const char* name;
        Json args;
        bool primary;
        // Empty marks the case whose text contains the command name; it is put together inside the
        // loop.
        std::string error;
    };
    // The path case leads back to an existing recording: vault/../vault/17 is vault/17. Without
    // the check on the id the command would reach real data instead of failing on its own.
    const Case cases[] = {
        {"second instance", Json{{"localId", "17"}}, false, kSecondInstanceText},
        {"id that is a path", Json{{"localId", "../vault/17"}}, true, "ongeldige opname-id"},
        {"blank id", Json{{"localId", "  "}}, true, "ongeldige opname-id"},
        {"no manifest", Json{{"localId", "18"}}, true,
         "manifest lezen: " + (data / "vault" / "18").string() + ": No such file or directory (os error 2)"},
        {"only the snake_case key", Json{{"local_id", "17"}}, true, ""},
    };
    for (const char* command : {"opnieuw_versturen", "verwijder_opname"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.name);
            // Set again for every case, because the state outlives an iteration and the first
            // case's false would otherwise refuse all that follow.
            app.state->is_primary = c.primary;
            auto r = call(command, c.args);
            ASSERT_FALSE(r.ok());
            const std::string want = c.error.empty() ? "invalid args `localId` for command `" + std::string(command) +
                                                           "`: command " + command + " missing required key localId"
                                                     : c.error;
            EXPECT_EQ(r.error().full(), want);
            // Compared as raw text, so a rewrite with equal fields but another layout would also
            // show.
            EXPECT_EQ(read_text(vault("17") / "manifest.json"), before);
        }
    }
}

TEST_F(QueueCommands, RemovingOnRequest) {
    // How far the notes are when the removal is asked for: none saved, saved once and unconfirmed,
    // saved twice with only the first confirmed, or marked as in conflict.
    enum class Notes { None, Pending, PartlyConfirmed, Conflict };
    struct Case {
        const char* name;
        std::function<void(Manifest&)> setup;
        Notes notes;
        const char* error;  // nullptr: removed
        // Whether the notes' meta.json exists afterwards. It is false both when the notes were
        // removed and when the case never saved any.
        bool notes_stay;
    };
    const Case cases[] = {
        {"waiting normally: refused",
         {},
         Notes::Pending,
         "deze opname wacht nog op verzending en wordt niet verwijderd",
         true},
        {"being finished: refused", [](Manifest& m) { m.bezig = true; }, Notes::None,
         "deze opname wacht nog op verzending en wordt niet verwijderd", false},
        {"blocked, notes not yet confirmed: the notes stay", [](Manifest& m) { m.geblokkeerd = "te groot"; },
         Notes::Pending, nullptr, true},
        {"completed, a later save not yet confirmed: the notes stay", [](Manifest& m) { m.afgerond = true; },
         Notes::PartlyConfirmed, nullptr, true},
        {"completed without notes", [](Manifest& m) { m.afgerond = true; }, Notes::None, nullptr, false},
        {"blocked, notes in conflict: they go with it", [](Manifest& m) { m.geblokkeerd = "te groot"; },
         Notes::Conflict, nullptr, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "17650000000" + std::to_string(10 + n++);
        put(id, c.setup);
        if (c.notes != Notes::None) notes(id);
        if (c.notes == Notes::PartlyConfirmed) {
            notes(id);
            // Confirms revision 1 after a second save. The answer false says that something is
            // still open, and that is what must keep the notes alive.
            ASSERT_FALSE(confirm_notes_revision(data, id, 1, 1).value());
        }
        if (c.notes == Notes::Conflict) {
            ASSERT_TRUE(mark_notes_conflict(data, id, 3).ok());
        }
        auto r = call("verwijder_opname", id_args(id));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), c.error);
            // A refusal may not remove anything halfway, so both the manifest and the audio are
            // checked.
            EXPECT_TRUE(fs::exists(vault(id) / "manifest.json"));
            EXPECT_TRUE(fs::exists(vault(id) / "mic.wav.age"));
        } else {
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_TRUE(r->is_null());
            EXPECT_FALSE(fs::exists(vault(id)));
            EXPECT_NE(logged().find("opname " + id + " op verzoek van de gebruiker van dit apparaat verwijderd"),
                      std::string::npos);
        }
        // Notes live under notities, outside the vault folder, so deleting the recording does not
        // take them along by itself; the command has to decide about them separately.
        EXPECT_EQ(fs::exists(data / "notities" / id / "meta.json"), c.notes_stay);
        // Two booleans are compared: the log line must appear exactly when the recording was
        // removed and its notes stayed. The id in the text keeps lines from earlier cases from
        // matching.
        EXPECT_EQ(logged().find("notities van opname " + id + " blijven bewaard tot de Dorv ze bevestigt") !=
                      std::string::npos,
                  !c.error && c.notes_stay);
    }
}

// While a pass is sending, neither command touches the manifest under it: they
// answer that sending is busy, and do their work once the pass is over.
TEST_F(QueueCommands, ChangesWaitForTheSyncPassOrSayItIsBusy) {
    // Both recordings are in a state their command accepts, 17 blocked and 18 completed, so the
    // running pass is the only ground for refusal.
    put("17", [](Manifest& m) { m.geblokkeerd = "te groot"; });
    put("18", [](Manifest& m) { m.afgerond = true; });
    const std::string before = read_text(vault("17") / "manifest.json");
    {
        // Held until the inner block closes, which frees it for the calls below. A command that
        // waited without limit would hang the test here, since the pass ends only after the loop.
        auto pass = sync_lock().acquire();
        for (const char* command : {"opnieuw_versturen", "verwijder_opname"}) {
            SCOPED_TRACE(command);
            // The std::string makes this a comparison of text; two const char pointers would be
            // compared by address.
            auto r = call(command, id_args(command == std::string("opnieuw_versturen") ? "17" : "18"));
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), kSyncBusyText);
        }
        EXPECT_EQ(read_text(vault("17") / "manifest.json"), before);
        EXPECT_TRUE(fs::exists(vault("18") / "manifest.json"));
        EXPECT_EQ(sync_lock().waiting(), 0u) << "a command that gave up left the queue";
    }
    EXPECT_TRUE(call("opnieuw_versturen", id_args("17")).ok());
    EXPECT_TRUE(call("verwijder_opname", id_args("18")).ok());
    EXPECT_FALSE(read_manifest(vault("17")).value().geblokkeerd);
    EXPECT_FALSE(fs::exists(vault("18")));
    // The commands that did their work have also released the lock they took.
    EXPECT_FALSE(sync_lock().held());
}

TEST_F(QueueCommands, ExportGoesToTheDownloadsFolder) {
    const std::string mic = wav::wav_bytes_16k(std::vector<int16_t>(1600, 7));
    write_text(data / "recordings" / "17" / "mic.wav", mic);
    Manifest m;
    m.local_id = "17";
    m.started_at = "17";
    // The manifest plans mic first and complete_planned_tracks then stores it from the working
    // folder. That gives the export really encrypted audio to turn back into the same bytes.
    m.tracks = {{"mic", "mic.wav.age", false, true}};
    fs::create_directories(vault("17"));
    ASSERT_TRUE(write_manifest(vault("17"), m).ok());
    ASSERT_TRUE(complete_planned_tracks(keychain, vault("17"), data / "recordings" / "17", m).ok());

    const char* old = std::getenv("XDG_DOWNLOAD_DIR");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string keep = old ? old : "";
    ::setenv("XDG_DOWNLOAD_DIR", (dir / "Downloads").c_str(), 1);
    auto r = call("exporteer_opname", id_args("17"));
    // Both calls run before the variable is put back and the assertions come after that. A failing
    // ASSERT leaves the test at once and would otherwise leave the changed folder set for later
    // tests.
    auto missing = call("exporteer_opname", id_args("99"));
    if (old)
        ::setenv("XDG_DOWNLOAD_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_DOWNLOAD_DIR");

    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, (dir / "Downloads" / "Morquel-opname-17").string());
    EXPECT_EQ(read_text(dir / "Downloads" / "Morquel-opname-17" / "mic.wav"), mic);
    ASSERT_FALSE(missing.ok());
    // Finding the prefix at position 0 is a starts-with test; what follows it depends on the
    // temporary folder.
    EXPECT_EQ(missing.error().full().rfind("manifest lezen: ", 0), 0u) << missing.error().full();
}

}  // namespace
}  // namespace morquel
