// One recording's upload to the stand-in Dorv: pieces and checksums, resuming,
// an older Dorv, tracks refused as too large, another Dorv, resampling, the
// completion and what the manifest says after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "notities/notes_store.hpp"
#include "support/sync_fixture.hpp"
#include "sync/chunks.hpp"
#include "sync/sync_errors.hpp"
#include "sync/upload.hpp"

namespace morquel {
namespace {

using test::pattern_bytes;
using test::sha256_hex;
using test::SyncTest;

// A mono 16-bit WAV at any rate (an older program version recorded 48 kHz),
// with `lead` bytes of another chunk before its format when asked.
std::string wav_at(std::uint32_t rate, std::size_t samples, std::size_t lead = 0) {
    std::string out;
    // Copies the integer's bytes as they lie in memory, which gives the little-endian fields of a
    // WAV only on a little-endian machine.
    auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF";
    // The RIFF size counts what follows this field: 4 for "WAVE", the optional chunk with its
    // 8-byte header, 24 for the format chunk, 8 for the data header, then the samples. For 96000
    // samples and no lead that is 4 + 24 + 8 + 192000 = 192036, in a file of 192044 bytes.
    put32(static_cast<std::uint32_t>(4 + (lead ? 8 + lead : 0) + 24 + 8 + samples * 2));
    out += "WAVE";
    if (lead) {
        out += "LIST";
        // RIFF pads chunks of odd length to an even one and no padding byte is written here, so
        // lead has to be even.
        put32(static_cast<std::uint32_t>(lead));
        out.append(lead, 'i');
    }
    out += "fmt ";
    // A format body of 16 bytes: PCM, one channel, the rate, bytes per second (rate times 2), 2
    // bytes per frame, 16 bits per sample.
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out += "data";
    put32(static_cast<std::uint32_t>(samples * 2));
    // Gives samples from -1000 to 999. The subtraction wraps in unsigned arithmetic, and the cast
    // keeps the low 16 bits: i = 0 becomes 64536, which reads back as -1000.
    for (std::size_t i = 0; i < samples; ++i) put16(static_cast<std::uint16_t>((i * 37) % 2000 - 1000));
    return out;
}

// Pairs with the Dorv before each test, so a test only has to lay down a recording and call
// upload(). Calling upload() twice on one id plays two passes over the same folder, with the
// manifest on disk as the only thing handed from the first to the second.
class Upload : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        pair();
    }
    Status upload(const std::string& id) {
        auto l = link();
        return upload_recording(folder(id), l, env);
    }
    // A wrong count is reported but does not stop the test, because a fatal assertion cannot be
    // used in a function that returns a value. With no conversation it returns 0 instead of
    // indexing an empty list; with several it returns the first.
    std::int64_t only_conversation() {
        auto c = conversations();
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? 0 : c[0]["id"].get<std::int64_t>();
    }
    // Keeps only the PUT lines, in the order they were made. The filter looks at the method alone,
    // so the whole-track PUT to an older Dorv would be listed as well.
    std::vector<std::string> chunk_puts() {
        std::vector<std::string> out;
        for (const auto& r : requests("/api/v1/recordings/"))
            if (r.rfind("PUT ", 0) == 0) out.push_back(r);
        return out;
    }
};

TEST(Chunks, PiecesChecksumsAndMissingIndices) {
    struct Row {
        const char* name;
        std::size_t bytes;
        std::vector<std::size_t> sizes;
    };
    // The edges of the split: empty input still yields one piece, of size 0, and an exact multiple
    // of the piece size gets no empty piece after it. 8388609 bytes give 8388608 and 1.
    for (const auto& row : std::vector<Row>{{"empty", 0, {0}},
                                            {"one byte", 1, {1}},
                                            {"exactly 8 MiB", 8388608, {8388608}},
                                            {"one byte more", 8388609, {8388608, 1}},
                                            {"two and a half", 2 * 8388608 + 4, {8388608, 8388608, 4}}}) {
        SCOPED_TRACE(row.name);
        std::string bytes(row.bytes, 'x');
        auto pieces = split_into_chunks(bytes);
        std::vector<std::size_t> sizes;
        for (auto p : pieces) sizes.push_back(p.size());
        EXPECT_EQ(sizes, row.sizes);
    }
    // Written-out digests, so this check does not lean on the sha256_hex helper that the other
    // tests compare with.
    EXPECT_EQ(hash_chunk_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_chunk_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(find_missing_chunks(3, {0, 1}), (std::vector<std::uint64_t>{2}));
    // The list of held indices may be unsorted, repeat itself and name pieces beyond the count. Of
    // 0, 1 and 2, the list {2, 2, 7, 0} leaves only 1, and the stray 7 neither counts nor fails.
    EXPECT_EQ(find_missing_chunks(3, {2, 2, 7, 0}), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(find_missing_chunks(3, {0, 1, 2}).empty());
    EXPECT_EQ(find_missing_chunks(1, {}), (std::vector<std::uint64_t>{0}));
}

TEST_F(Upload, APieceOneByteOverEightMiBGoesAsTwoCheckedChunksAndTheFolderGoes) {
    const std::string mic = pattern_bytes(8388609, 3);
    add_recording("1700000000001", {{"mic", mic}}, 60.0);
    ASSERT_TRUE(upload("1700000000001").ok());
    const auto cid = only_conversation();
    const std::string base = "/api/v1/recordings/" + std::to_string(cid);
    // The whole exchange in order: the conversation must exist before its id can appear in a path,
    // and the chunk listing comes before the first piece. The log indices used below follow this
    // list, so 2 and 3 are the pieces and 4 the completion.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /api/v1/recordings", "GET " + base + "/tracks/mic/chunks",
                                        "PUT " + base + "/tracks/mic/chunks/0", "PUT " + base + "/tracks/mic/chunks/1",
                                        "POST " + base + "/complete"}));
    auto log = dorv_->log();
    // The header covers the one piece it travels with; the digest of the joined track is compared
    // separately below.
    EXPECT_EQ(log[2]["headers"]["x-chunk-sha256"], sha256_hex(std::string_view(mic).substr(0, 8388608)));
    EXPECT_EQ(log[3]["bodySize"], 1);
    EXPECT_EQ(log[4]["query"]["duration_sec"], "60.0");
    EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"], sha256_hex(mic));
    auto conv = conversations()[0];
    EXPECT_EQ(
        conv["meta"],
        Json::parse(
            R"({"ctype":"intake","title":"Gesprek 1700000000001","goal":null,"participants":null,"consent":true})"));
    EXPECT_TRUE(conv["completed"].get<bool>());
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000001")));
    EXPECT_NE(logged().find("opname 1700000000001 volledig gesynct en lokaal gewist"), std::string::npos);
}

TEST_F(Upload, AnEmptyTrackIsOneEmptyPieceWithTheChecksumOfNothing) {
    // The recorded sound is empty here, not the vault file: a vault file of zero length is refused
    // before anything is sent, as a later test shows.
    add_recording("1700000000002", {{"mic", ""}});
    ASSERT_TRUE(upload("1700000000002").ok());
    auto puts = chunk_puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0].find("/chunks/0"), std::string::npos);
    for (const auto& e : dorv_->log())
        if (e["method"] == "PUT") {
            EXPECT_EQ(e["bodySize"], 0);
            EXPECT_EQ(e["headers"]["x-chunk-sha256"], sha256_hex(""));
        }
}

TEST_F(Upload, ResumesFromWhatTheDorvHoldsAndRecordsEachStep) {
    // Three pieces: 0 and 1 are sent by hand below, and piece 2, of 100 bytes, is left for the
    // upload.
    const std::string mic = pattern_bytes(2 * 8388608 + 100, 5);
    add_recording("1700000000003", {{"mic", mic}});
    // An earlier pass created the conversation and sent two pieces, then stopped.
    auto created = dorv_->request("lan", "POST", "/api/v1/recordings",
                                  {{"Authorization", "Bearer " + dorv_->token()}, {"Content-Type", "application/json"}},
                                  R"({"ctype":"intake","title":null,"goal":null,"participants":null,"consent":true})");
    const auto cid = Json::parse(created.body)["conversation_id"].get<std::int64_t>();
    for (int i = 0; i < 2; ++i) {
        auto piece = mic.substr(i * 8388608, 8388608);
        dorv_->request("lan", "PUT",
                       "/api/v1/recordings/" + std::to_string(cid) + "/tracks/mic/chunks/" + std::to_string(i),
                       {{"Authorization", "Bearer " + dorv_->token()}, {"X-Chunk-SHA256", sha256_hex(piece)}}, piece);
    }
    // What an earlier pass would have left behind. The conversation id makes the upload resume
    // instead of creating a conversation, and the fingerprint must be the current link's, or the
    // recording would count as another Dorv's.
    change_manifest("1700000000003", [&](Manifest& m) {
        m.conversation_id = cid;
        m.dorv_fingerprint = link().fingerprint;
    });
    // Drops the hand-made requests from the log, or their two PUTs would be counted as the
    // upload's.
    dorv_->clear_log();
    ASSERT_TRUE(upload("1700000000003").ok());
    EXPECT_EQ(chunk_puts(),
              (std::vector<std::string>{"PUT /api/v1/recordings/" + std::to_string(cid) + "/tracks/mic/chunks/2"}));
    // The digest of the whole proves that the two old pieces and the new one were joined in the
    // right order, which the list of requests alone cannot show.
    EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"], sha256_hex(mic));
    EXPECT_NE(logged().find("spoor mic: hervat — 2 van 3 chunks staan al op de Dorv"), std::string::npos);
}

TEST_F(Upload, ATrackTheDorvHoldsWholeIsOnlyMarkedSent) {
    add_recording("1700000000004", {{"mic", pattern_bytes(10)}, {"system", pattern_bytes(20)}});
    // The first pass sends mic and fails on system; the second sends only system.
    dorv_->add_fault({{"pathPattern", "/api/v1/recordings/:c/tracks/system/chunks/0"},
                      {"responses", Json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}})}});
    auto first = upload("1700000000004");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().full().rfind("chunk 0 van spoor system na 3 pogingen opgegeven: ", 0), 0u);
    auto m = manifest("1700000000004");
    // The mark is kept per track and survives the failed pass. The second pass therefore neither
    // lists nor sends mic, and the stored conversation id saves it the creating POST.
    EXPECT_TRUE(m.tracks[0].uploaded);
    EXPECT_FALSE(m.tracks[1].uploaded);
    EXPECT_TRUE(m.conversation_id.has_value());
    dorv_->clear_log();
    ASSERT_TRUE(upload("1700000000004").ok());
    const std::string base = "/api/v1/recordings/" + std::to_string(*m.conversation_id);
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"GET " + base + "/tracks/system/chunks",
                                        "PUT " + base + "/tracks/system/chunks/0", "POST " + base + "/complete"}));
}

TEST_F(Upload, AnOlderDorvGetsTheTrackInOneBody) {
    dorv_settings({{"legacy", true}});
    // One byte over a piece, so a track that was still being split would show as two PUTs.
    const std::string mic = pattern_bytes(8388609, 7);
    add_recording("1700000000005", {{"mic", mic}});
    ASSERT_TRUE(upload("1700000000005").ok());
    const auto cid = only_conversation();
    const std::string base = "/api/v1/recordings/" + std::to_string(cid);
    // The chunk listing is asked for even here; after it the track goes in a single PUT to the
    // path without a chunk index.
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /api/v1/recordings", "GET " + base + "/tracks/mic/chunks",
                                                    "PUT " + base + "/tracks/mic", "POST " + base + "/complete"}));
    EXPECT_FALSE(dorv_->log()[2]["headers"].contains("x-chunk-sha256"));
    EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"], sha256_hex(mic));
    EXPECT_NE(logged().find("spoor mic: Dorv kent geen chunk-upload — terugval naar single-body"), std::string::npos);
}

TEST_F(Upload, ASystemTrackTooLargeIsLeftOutAndTheRecordingCompleted) {
    // Only system is limited, to 10 bytes, so of two tracks of 100 bytes each mic is accepted and
    // system refused.
    dorv_settings({{"trackLimit", {{"system", 10}}}});
    add_recording("1700000000006", {{"mic", pattern_bytes(100)}, {"system", pattern_bytes(100, 2)}});
    ASSERT_TRUE(upload("1700000000006").ok());
    auto m = manifest("1700000000006");
    // Finished and blocked at once: the recording counts as completed, while the reason and the
    // skipped track stay in the manifest. The folder therefore remains, holding system but no
    // longer mic.
    EXPECT_TRUE(m.afgerond);
    EXPECT_EQ(m.overgeslagen_sporen, std::vector<std::string>{"system"});
    EXPECT_EQ(m.geblokkeerd,
              "het verslag is gemaakt zonder het spoor 'system': dat is te groot voor deze Dorv en "
              "blijft lokaal bewaard");
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000006") / "mic.wav.age"));
    EXPECT_TRUE(std::filesystem::exists(folder("1700000000006") / "system.wav.age"));
    EXPECT_TRUE(conversations()[0]["completed"].get<bool>());
    EXPECT_NE(logged().find("spoor system geweigerd als te groot; afronden zonder"), std::string::npos);
}

TEST_F(Upload, TooLargeOnMicOrOnTheOnlyTrackEndsWithTeGroot) {
    struct Row {
        const char* name;
        std::vector<test::TrackBytes> tracks;
        const char* limited;
    };
    // Leaving a track out is allowed only for system beside a mic track. In the first row the
    // small system track would fit, yet the refused mic still ends the upload; in the second
    // nothing would remain to complete.
    std::vector<Row> rows = {
        {"mic with a system track", {{"mic", pattern_bytes(100)}, {"system", pattern_bytes(5)}}, "mic"},
        {"a lone system track", {{"system", pattern_bytes(100)}}, "system"}};
    int n = 10;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's state on the Dorv before the new limit is set, so the rows do
        // not influence each other.
        dorv_->reset();
        dorv_settings({{"trackLimit", {{row.limited, 10}}}});
        const std::string id = "17000000000" + std::to_string(n++);
        add_recording(id, row.tracks);
        auto r = upload(id);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is<TeGroot>()) << r.error().full();
        // Neither finished nor marked as skipped: the refusal must not leave the recording looking
        // as if it had been completed without this track.
        EXPECT_FALSE(manifest(id).afgerond);
        EXPECT_TRUE(manifest(id).overgeslagen_sporen.empty());
    }
}

TEST_F(Upload, ARecordingOfAnotherDorvSendsNothingAndWaitsForConfirmation) {
    add_recording("1700000000007", {{"mic", pattern_bytes(10)}});
    // Any fingerprint other than the current link's will do; this one stands for a recording begun
    // with a different Dorv.
    change_manifest("1700000000007", [](Manifest& m) { m.dorv_fingerprint = std::string(64, 'a'); });
    auto r = upload("1700000000007");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<AndereDorv>());
    // The fingerprint is compared before the first request, so not even an empty conversation is
    // created on the wrong Dorv.
    EXPECT_TRUE(requests().empty());
    auto m = manifest("1700000000007");
    // The waiting state is written to the manifest and not just returned, so it outlasts this
    // call.
    EXPECT_TRUE(m.wacht_op_bevestiging);
    EXPECT_EQ(m.geblokkeerd, kOtherDorvReason);
}

TEST_F(Upload, ResamplingNeedsAConversationOfItsOwn) {
    // Two seconds of sound: 96000 samples at 48000 Hz, which become 32000 samples at 16000 Hz.
    const std::string wav48 = wav_at(48000, 96000);
    // Resumed: the conversation existed before this call, so it cannot take
    // tracks of another rate than what it may already hold.
    add_recording("1700000000008", {{"mic", wav48}});
    // An id in the manifest is enough to make this a resumed upload; no conversation 99 was set up
    // on the Dorv.
    change_manifest("1700000000008", [](Manifest& m) { m.conversation_id = 99; });
    auto resumed = upload("1700000000008");
    ASSERT_FALSE(resumed.ok());
    EXPECT_TRUE(resumed.error().is<OpnieuwBeginnen>());
    EXPECT_FALSE(manifest("1700000000008").resample_cid.has_value());

    // From the start: resampled to 16 kHz and sent.
    change_manifest("1700000000008", [](Manifest& m) { m.conversation_id.reset(); });
    dorv_->clear_log();
    ASSERT_TRUE(upload("1700000000008").ok());
    const auto cid = only_conversation();
    // A 44-byte WAV header and 32000 samples of 2 bytes, 64044 bytes in total. Sent unchanged, the
    // file would have been 192044 bytes.
    EXPECT_EQ(track_on_dorv(cid, "mic")["size"], 44 + 32000 * 2);
}

TEST_F(Upload, A409OnCompletionSendsTheMissingPiecesNextTime) {
    const std::string mic = pattern_bytes(2 * 8388608 + 10, 9);
    add_recording("1700000000009", {{"mic", mic}});
    // The Dorv loses piece 1 between the upload and the completion.
    dorv_->add_fault({{"pathPattern", "/api/v1/recordings/:c/complete"},
                      {"responses", Json::array({{{"status", 409}, {"body", {{"detail", "chunks ontbreken"}}}}})}});
    auto first = upload("1700000000009");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().full(), "Dorv gaf status 409 Conflict");
    const auto cid = only_conversation();
    dorv_->control("DELETE", "/sync/conversations/" + std::to_string(cid) + "/tracks/mic/chunks/1");
    // If the track were still marked as sent, the next pass would skip it without asking for the
    // listing, and piece 1 would never be replaced.
    EXPECT_FALSE(manifest("1700000000009").tracks[0].uploaded) << "the next pass must ask again";
    dorv_->clear_log();
    ASSERT_TRUE(upload("1700000000009").ok());
    // Only the lost piece goes again; 0 and 2 are still on the Dorv and are left alone.
    EXPECT_EQ(chunk_puts(),
              (std::vector<std::string>{"PUT /api/v1/recordings/" + std::to_string(cid) + "/tracks/mic/chunks/1"}));
    EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"], sha256_hex(mic));
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000009")));
}

TEST_F(Upload, ACompletedRecordingWhoseFolderStayedIsRemovedWithoutARequest) {
    add_recording("1700000000010", {{"mic", pattern_bytes(10)}});
    // The state of a pass that completed the recording but stopped before the folder was removed.
    // Only the removal is left to do.
    change_manifest("1700000000010", [](Manifest& m) { m.afgerond = true; });
    ASSERT_TRUE(upload("1700000000010").ok());
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(std::filesystem::exists(folder("1700000000010")));
}

TEST_F(Upload, ATrackFileMissingOrEmptyBeforeCreationSendsNothing) {
    add_recording("1700000000011", {{"mic", pattern_bytes(10)}, {"system", pattern_bytes(10)}});
    std::filesystem::remove(folder("1700000000011") / "system.wav.age");
    auto r = upload("1700000000011");
    ASSERT_FALSE(r.ok());
    // Only the beginning is compared, because the text after the last colon is the underlying
    // reason for the failed read.
    EXPECT_EQ(r.error().full().rfind("spoor ontbreekt in de vault: system.wav.age: ", 0), 0u) << r.error().full();
    test::write_text(folder("1700000000011") / "system.wav.age", "");
    auto empty = upload("1700000000011");
    EXPECT_EQ(empty.error().full(), "spoor system.wav.age is leeg — niet te versturen");
    // Both tracks are checked before the conversation is created, so the intact mic does not leave
    // a half-filled conversation behind.
    EXPECT_TRUE(requests().empty());
    // The manifest is tied to the Dorv before the tracks are checked, so the fingerprint is there
    // although nothing was sent.
    EXPECT_TRUE(manifest("1700000000011").dorv_fingerprint.has_value());
}

TEST_F(Upload, NotesAreBoundToTheConversation) {
    add_recording("1700000000012", {{"mic", pattern_bytes(10)}});
    // Saved before there is a conversation, under the recording's id. The notes lie outside the
    // recording's folder, so they are still there to read after the upload.
    ASSERT_TRUE(save_local_notes(keychain, data, "1700000000012", "aantekening", "1").ok());
    ASSERT_TRUE(upload("1700000000012").ok());
    auto meta = parse_notes_meta(data / "notities" / "1700000000012");
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->conversation_id, only_conversation());
    EXPECT_EQ(meta->dorv_fingerprint, link().fingerprint);
}

// Whether a track is converted is judged on its first bytes; a track that is
// not converted goes piece by piece as it is decrypted.
TEST_F(Upload, TracksAreConvertedOrSentUnchangedAsTheirWholeBytesWouldSay) {
    struct Row {
        const char* name;
        std::string bytes;
        std::size_t size_on_dorv;  // 0: the bytes unchanged
        bool warned;
    };
    // With 2 bytes a sample and a 44-byte header, the first row is 16777460 bytes: two full pieces
    // and one of 244. In the third, 3 MiB of another chunk precede the format, and the track must
    // still be converted.
    const std::vector<Row> rows = {
        {"16 kHz over three pieces", wav_at(16000, 8388608 + 100), 0, false},
        {"16 kHz smaller than the head", wav_at(16000, 1000), 0, false},
        // The format lies beyond the first bytes: only the whole file shows it.
        {"48 kHz behind a large chunk", wav_at(48000, 96000, 3 * 1024 * 1024), 44 + 32000 * 2, false},
        {"no WAV, over two pieces", pattern_bytes(8388608 + 7), 0, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "17000000001" + std::to_string(10 + n++);
        add_recording(id, {{"mic", row.bytes}});
        // The log runs on from row to row, so what was there before is cut off below and a warning
        // from another row cannot count for this one.
        const auto before = logged();
        ASSERT_TRUE(upload(id).ok());
        auto c = conversations();
        // The Dorv is not reset between rows, so the newest conversation, the last in the list, is
        // the one that belongs to this row.
        const auto cid = c[c.size() - 1]["id"].get<std::int64_t>();
        auto on_dorv = track_on_dorv(cid, "mic");
        if (row.size_on_dorv == 0) {
            EXPECT_EQ(on_dorv["sha256"], sha256_hex(row.bytes));
        } else {
            EXPECT_EQ(on_dorv["size"], row.size_on_dorv);
        }
        const auto said = logged().substr(before.size());
        EXPECT_EQ(
            said.find("spoor mic niet omlaag te resamplen: WAV lezen: geen RIFF/WAVE-bestand") != std::string::npos,
            row.warned)
            << said;
    }
}

// A vault file whose end does not authenticate: the whole pieces before the
// damage went up (they are what was recorded), the damaged chunk never does,
// and what authenticated is completed as the track, its first piece sent
// again; the damaged file stays, and the recording is not offered again.
TEST_F(Upload, ADamagedEndSendsWhatAuthenticatedAndKeepsTheFile) {
    const std::string plain = pattern_bytes(2 * 8388608 + 100, 9);
    add_recording("1700000000120", {{"mic", plain}});
    const auto file = manifest("1700000000120").tracks[0].file;
    const auto path = folder("1700000000120") / file;
    {
        // Flipped bits, not a set byte: the byte may already hold any value.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-3, std::ios::end);
        const char was = static_cast<char>(f.get());
        // Reading the byte moved the position on, and a file stream needs a seek between reading
        // and writing anyway. Without it the changed byte would not land on the one that was read.
        f.seekp(-3, std::ios::end);
        // XOR with a value other than zero always changes the byte. The enclosing block then
        // closes the stream, so the damage is on disk before the upload reads the file.
        f.put(static_cast<char>(was ^ 0x5a));
    }
    auto r = upload("1700000000120");
    ASSERT_TRUE(r.ok()) << r.error().full();
    const auto cid = only_conversation();
    const std::string base = "/api/v1/recordings/" + std::to_string(cid);
    // The second listing starts the round that sends the intact part as the track. Piece 0 is
    // repeated, piece 1 is not, and the 100 bytes of the damaged end appear in no request.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /api/v1/recordings", "GET " + base + "/tracks/mic/chunks",
                                        "PUT " + base + "/tracks/mic/chunks/0", "PUT " + base + "/tracks/mic/chunks/1",
                                        "GET " + base + "/tracks/mic/chunks", "PUT " + base + "/tracks/mic/chunks/0",
                                        "POST " + base + "/complete"}));
    // Not a WAV: its intact bytes go as they are.
    EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"], sha256_hex(plain.substr(0, 2 * 8388608)));
    auto m = manifest("1700000000120");
    EXPECT_TRUE(m.afgerond);
    // 16777216 of the 16777316 recorded bytes: the two whole pieces, without the last 100 bytes.
    EXPECT_EQ(m.tracks[0].bewaard_bytes, std::optional<std::uint64_t>(2 * 8388608));
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A piece the Dorv refuses ends the track there, refused at once or after its
// attempts: the pieces after it (cut and hashed meanwhile) are not sent.
TEST_F(Upload, ARefusedPieceEndsTheTrackWithoutThePiecesAfterIt) {
    struct Row {
        const char* name;
        Json responses;
        bool te_groot;
    };
    // A 413 is final at the first answer, so one response is enough. A 503 is tried again, so
    // three are needed to use up the attempts; with fewer, the piece would get through.
    const std::vector<Row> rows = {
        {"too large", Json::array({{{"status", 413}}}), true},
        {"unavailable at every attempt", Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}), false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->reset();
        waits.clear();
        const std::string id = "17000000001" + std::to_string(30 + n++);
        // Four pieces, 0 to 3, the last of 5 bytes. The fault sits on piece 1, so there are two
        // pieces after it that must not be sent.
        add_recording(id, {{"mic", pattern_bytes(3 * 8388608 + 5, 11)}});
        dorv_->add_fault({{"method", "PUT"},
                          {"pathPattern", "/api/v1/recordings/:cid/tracks/mic/chunks/1"},
                          {"responses", row.responses}});
        auto r = upload(id);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().is<TeGroot>(), row.te_groot) << r.error().full();
        if (!row.te_groot) {
            EXPECT_NE(r.error().full().find("chunk 1 van spoor mic na 3 pogingen opgegeven"), std::string::npos);
        }
        const std::string base = "/api/v1/recordings/" + std::to_string(only_conversation());
        std::vector<std::string> expected = {"POST /api/v1/recordings", "GET " + base + "/tracks/mic/chunks",
                                             "PUT " + base + "/tracks/mic/chunks/0"};
        // One PUT of piece 1 for each scripted answer: one for the 413, three for the 503. The
        // exact comparison below then also rules out pieces 2 and 3 and a completion.
        for (std::size_t k = 0; k < row.responses.size(); ++k)
            expected.push_back("PUT " + base + "/tracks/mic/chunks/1");
        EXPECT_EQ(requests(), expected);
        EXPECT_FALSE(manifest(id).tracks[0].uploaded);
    }
}

}  // namespace
}  // namespace morquel
