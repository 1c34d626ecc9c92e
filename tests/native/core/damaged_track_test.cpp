// A track whose vault file is damaged (cut short, a chunk changed), through
// the sync pass against the stand-in Dorv: the sound beginning that
// authenticates goes up as a WAV of its own length, the recording is completed
// and kept with its damaged file, the waiting row says so, and no pass tries
// it again; a recording with nothing usable makes no conversation at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/export.hpp"
#include "sync/pending_item.hpp"
#include "sync/sync_pass.hpp"
#include "sync/vault.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

using test::read_text;
using test::sha256_hex;
using test::SyncTest;
using test::write_text;
namespace fs = std::filesystem;

constexpr std::size_t kSealed = 65536 + 16;

// `seconds` of a 16 kHz mono track whose samples say where they are.
std::string track_of(double seconds) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i * 31) % 20000 - 10000);
    return wav::wav_bytes_16k(s);
}

class DamagedTrack : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        pair();
    }
    SyncRapport pass() {
        auto r = run_sync_round(data, env);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : SyncRapport{};
    }
    // Where the payload of a vault file begins (its header and nonce).
    std::size_t payload_at(const fs::path& file, std::size_t plain) {
        return static_cast<std::size_t>(fs::file_size(file)) - plain - (plain / 65536 + 1) * 16;
    }
    void cut(const fs::path& file, std::size_t length) {
        auto bytes = read_text(file);
        write_text(file, bytes.substr(0, length));
    }
    PendingItem listed(const std::string& id) {
        auto items = list_vault_recordings(data).value();
        for (auto& i : items)
            if (i.local_id == id) return i;
        ADD_FAILURE() << id << " staat niet in de lijst";
        return {};
    }
};

TEST_F(DamagedTrack, ACutTrackSendsItsSoundBeginningAsAWavOfItsOwnLengthOnce) {
    const std::string id = "1700000000500";
    const std::string mic = track_of(300.0);  // 9.6 MB: two pieces
    add_recording(id, {{"mic", mic}}, 300.0);
    const auto file = folder(id) / "mic.wav.age";
    const std::size_t at = payload_at(file, mic.size());
    // Cut inside chunk 140 of 147: piece 0 goes whole before the damage shows.
    cut(file, at + 140 * kSealed + 1000);
    const std::string damaged = read_text(file);

    auto report = pass();
    EXPECT_EQ(report.uploaded, 1u);
    EXPECT_EQ(report.remaining, 1u);
    EXPECT_EQ(report.geblokkeerd, 1u);
    auto convs = conversations();
    ASSERT_EQ(convs.size(), 1u);
    const auto cid = convs[0]["id"].get<std::int64_t>();
    EXPECT_TRUE(convs[0]["completed"].get<bool>());

    // What authenticated: 140 chunks, as `age -d` gives them; a whole frame.
    const std::size_t keep = 140 * 65536;
    std::string expected = mic.substr(0, keep);
    auto put32 = [&](std::size_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected[pos + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put32(4, keep - 8);
    put32(40, keep - 44);
    auto on_dorv = track_on_dorv(cid, "mic");
    EXPECT_EQ(on_dorv["size"], keep);
    EXPECT_EQ(on_dorv["sha256"], sha256_hex(expected));
    EXPECT_EQ(on_dorv["wav"]["sizes_ok"], true) << on_dorv.dump();
    EXPECT_EQ(on_dorv["wav"]["samples"], (keep - 44) / 2);
    EXPECT_NEAR(convs[0]["duration_sec"].get<double>(), (keep - 44) / 32000.0, 0.01);
    // Piece 0 went again with the header that says the new length.
    const std::string base = "/api/v1/recordings/" + std::to_string(cid) + "/tracks/mic/chunks/";
    auto reqs = requests();
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "PUT " + base + "0"), 2) << ::testing::PrintToString(reqs);

    // Kept as it was, and said so on the waiting row.
    EXPECT_EQ(read_text(file), damaged);
    auto m = manifest(id);
    EXPECT_TRUE(m.afgerond);
    EXPECT_EQ(m.tracks[0].bewaard_bytes, std::optional<std::uint64_t>(keep));
    ASSERT_TRUE(m.geblokkeerd);
    EXPECT_NE(m.geblokkeerd->find("van spoor 'mic' is alleen het begin verstuurd (de eerste 4:46)"), std::string::npos)
        << *m.geblokkeerd;
    EXPECT_NE(m.geblokkeerd->find("blijft op dit apparaat tot je de opname verwijdert"), std::string::npos);
    auto row = listed(id);
    ASSERT_EQ(row.beschadigde_sporen.size(), 1u);
    EXPECT_EQ(row.beschadigde_sporen[0].naam, "mic");
    EXPECT_NEAR(row.beschadigde_sporen[0].bewaard_sec, 286.7, 0.1);
    EXPECT_NE(to_compact(pending_item_to_json(row)).find(R"("beschadigde_sporen":[{"naam":"mic","bewaard_sec":286.7)"),
              std::string::npos);

    // Exported, it is the same sound beginning the Dorv has.
    test::TempDir downloads;
    auto exported = export_recording_wav(keychain, data, downloads.path(), id);
    ASSERT_TRUE(exported.ok()) << exported.error().full();
    EXPECT_TRUE(read_text(fs::path(*exported) / "mic.wav") == expected);

    // The next passes leave it alone.
    const auto before = requests().size();
    auto again = pass();
    EXPECT_EQ(again.uploaded, 0u);
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(conversations().size(), 1u);
}

TEST_F(DamagedTrack, NothingUsableMakesNoConversationAndIsNotTriedAgain) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&, std::size_t at)> damage;
    };
    const std::vector<Row> rows = {
        {"cut inside its header", [&](const fs::path& f, std::size_t at) { cut(f, at / 2); }},
        {"cut inside its first chunk", [&](const fs::path& f, std::size_t at) { cut(f, at + 30); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->reset();
        const std::string id = "170000000060" + std::to_string(n++);
        const std::string mic = track_of(3.0);
        add_recording(id, {{"mic", mic}}, 3.0);
        row.damage(folder(id) / "mic.wav.age", payload_at(folder(id) / "mic.wav.age", mic.size()));

        auto report = pass();
        EXPECT_EQ(report.uploaded, 0u);
        EXPECT_TRUE(conversations().empty());
        EXPECT_TRUE(requests().empty()) << ::testing::PrintToString(requests());
        auto m = manifest(id);
        EXPECT_EQ(m.tracks[0].bewaard_bytes, std::optional<std::uint64_t>(0));
        ASSERT_TRUE(m.geblokkeerd);
        EXPECT_NE(m.geblokkeerd->find("van spoor 'mic' is geen bruikbaar geluid over"), std::string::npos);
        EXPECT_TRUE(fs::exists(folder(id) / "mic.wav.age"));
        auto item = listed(id);
        ASSERT_EQ(item.beschadigde_sporen.size(), 1u);
        EXPECT_EQ(item.beschadigde_sporen[0].bewaard_sec, 0.0);

        auto again = pass();
        EXPECT_TRUE(requests().empty());
        (void)again;
        fs::remove_all(folder(id));
    }
}

TEST_F(DamagedTrack, ATrackDamagedFromItsStartStaysBehindWhileTheOtherGoes) {
    const std::string id = "1700000000700";
    const std::string mic = track_of(2.0), sys = track_of(2.0);
    add_recording(id, {{"mic", mic}, {"system", sys}}, 2.0);
    const auto sys_file = folder(id) / "system.wav.age";
    cut(sys_file, payload_at(sys_file, sys.size()) + 20);

    auto report = pass();
    EXPECT_EQ(report.uploaded, 1u);
    auto convs = conversations();
    ASSERT_EQ(convs.size(), 1u);
    EXPECT_TRUE(convs[0]["completed"].get<bool>());
    EXPECT_TRUE(convs[0]["tracks"].contains("mic"));
    EXPECT_FALSE(convs[0]["tracks"].contains("system"));
    EXPECT_NEAR(convs[0]["duration_sec"].get<double>(), 2.0, 0.01);
    auto m = manifest(id);
    EXPECT_TRUE(m.afgerond);
    EXPECT_NE(m.geblokkeerd.value_or("").find("spoor 'system' was beschadigd en is niet verstuurd"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder(id) / "mic.wav.age"));  // sent whole: gone as ever
    EXPECT_TRUE(fs::exists(sys_file));
}

}  // namespace
}  // namespace morquel
