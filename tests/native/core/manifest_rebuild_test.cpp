// A vault recording whose manifest is damaged or gone: listing makes it anew
// from the track files and keeps the damaged file, so the recording is shown
// and sent instead of hidden for good.
#include <gtest/gtest.h>

#include <vector>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/manifest.hpp"
#include "sync/recovery.hpp"
#include "sync/vault.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

using test::read_text;
using test::write_text;
namespace fs = std::filesystem;

class ManifestRebuild : public test::VaultStoreTest {
protected:
    fs::path vault(const std::string& id) { return data / "vault" / id; }

    // A finished recording as a stop leaves it: `seconds` of 16 kHz mono
    // audio per track, encrypted, under a manifest that reads.
    Manifest put(const std::string& id, const std::vector<std::string>& tracks, double seconds) {
        Manifest m;
        m.local_id = id;
        m.started_at = id;
        m.duration_sec = seconds;
        m.meta.ctype = "intake";
        m.meta.title = "Gesprek met familie";
        m.conversation_id = 41;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000), 7);
        for (const auto& t : tracks) {
            EXPECT_TRUE(encrypt_into_vault(keychain, wav::wav_bytes_16k(samples), vault(id) / (t + ".wav.age")).ok());
            m.tracks.push_back({t, t + ".wav.age", false, false});
        }
        EXPECT_TRUE(write_manifest(vault(id), m).ok());
        return m;
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> out;
        auto items = list_vault_recordings(data).value();
        for (const auto& i : items) out.push_back(i.local_id);
        return out;
    }
};

TEST_F(ManifestRebuild, ADamagedOrMissingManifestIsMadeAnewAndTheRecordingListed) {
    struct Row {
        const char* name;
        // What becomes of the manifest; the bytes expected beside it after.
        std::function<std::string(const fs::path&)> damage;
    };
    const std::vector<Row> rows = {
        {"cut short",
         [](const fs::path& f) {
             auto text = read_text(f / "manifest.json");
             write_text(f / "manifest.json", text.substr(0, text.size() / 2));
             return text.substr(0, text.size() / 2);
         }},
        {"empty",
         [](const fs::path& f) {
             write_text(f / "manifest.json", "");
             return std::string();
         }},
        {"gone, with a broken temporary copy",
         [](const fs::path& f) {
             fs::remove(f / "manifest.json");
             write_text(f / "manifest.json.tmp", "{\"local");
             return std::string("-");
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "170000000010" + std::to_string(n++);
        put(id, {"mic", "system"}, 2.5);
        const std::string damaged = row.damage(vault(id));
        ASSERT_FALSE(read_manifest(vault(id)).ok());

        auto items = list_vault_recordings(data).value();
        auto it = std::find_if(items.begin(), items.end(), [&](const PendingItem& p) { return p.local_id == id; });
        ASSERT_NE(it, items.end());
        EXPECT_EQ(it->tracks_total, 2u);
        EXPECT_EQ(it->tracks_uploaded, 0u);
        EXPECT_DOUBLE_EQ(it->duration_sec, 2.5);  // from the vault files' sizes alone
        EXPECT_FALSE(it->conversation_id.has_value());

        auto m = read_manifest(vault(id)).value();
        EXPECT_EQ(m.meta.ctype, "vrij");
        EXPECT_EQ(m.meta.title, "Herstelde opname (na crash)");
        EXPECT_EQ(m.started_at, id);
        EXPECT_FALSE(m.bezig);
        ASSERT_EQ(m.tracks.size(), 2u);
        EXPECT_EQ(m.tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
        EXPECT_EQ(m.tracks[1], (TrackEntry{"system", "system.wav.age", false, false}));
        // The tracks themselves are untouched and still decrypt whole.
        EXPECT_EQ(decrypt_vault_file(keychain, vault(id) / "mic.wav.age").value().size(), 44u + 2 * 40000);
        if (damaged == "-") {
            EXPECT_FALSE(fs::exists(vault(id) / "manifest.json.beschadigd"));
        } else {
            EXPECT_EQ(read_text(vault(id) / "manifest.json.beschadigd"), damaged);
        }
        EXPECT_NE(logged().find("vault: manifest in " + vault(id).string() + " was onleesbaar; opnieuw opgebouwd"),
                  std::string::npos);
    }
}

TEST_F(ManifestRebuild, AnEarlierDamagedCopyIsNeverOverwritten) {
    put("1700000000200", {"mic"}, 1.0);
    write_text(vault("1700000000200") / "manifest.json", "{");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"1700000000200"});
    write_text(vault("1700000000200") / "manifest.json", "{\"local_id\"");
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"1700000000200"});
    EXPECT_EQ(read_text(vault("1700000000200") / "manifest.json.beschadigd"), "{");
    EXPECT_EQ(read_text(vault("1700000000200") / "manifest.json.beschadigd.2"), "{\"local_id\"");
    // And the folder still goes whole once the recording is sent.
    EXPECT_TRUE(remove_folder_recursive(vault("1700000000200"), kManifestName).ok());
    EXPECT_FALSE(fs::exists(vault("1700000000200")));
}

TEST_F(ManifestRebuild, WhatIsNotDamageIsLeftAlone) {
    // Nothing to rebuild from.
    write_text(vault("1700000000300") / "manifest.json", "{");
    // A manifest that is there but cannot be read as a file: its content may be sound.
    put("1700000000301", {"mic"}, 1.0);
    fs::remove(vault("1700000000301") / "manifest.json");
    fs::create_directories(vault("1700000000301") / "manifest.json");
    // A working folder of the same recording waits for crash recovery.
    put("1700000000302", {"mic"}, 1.0);
    write_text(vault("1700000000302") / "manifest.json", "{");
    write_text(data / "recordings" / "1700000000302" / "mic.wav", std::string(100, 'x'));
    // A folder name that is no recording id.
    put("1700000000303", {"mic"}, 1.0);
    fs::rename(vault("1700000000303"), vault("geen id"));
    write_text(vault("geen id") / "manifest.json", "{");

    EXPECT_TRUE(listed_ids().empty());
    EXPECT_EQ(read_text(vault("1700000000300") / "manifest.json"), "{");
    EXPECT_EQ(read_text(vault("1700000000302") / "manifest.json"), "{");
    EXPECT_FALSE(fs::exists(vault("1700000000302") / "manifest.json.beschadigd"));
    EXPECT_TRUE(fs::is_directory(vault("1700000000301") / "manifest.json"));
}

// Crash recovery that writes a manifest over a damaged one keeps it too.
TEST_F(ManifestRebuild, CrashRecoveryKeepsTheDamagedManifestBesideItsOwn) {
    const std::string id = "1700000000400";
    write_text(vault(id) / "manifest.json", "{\"local_id\": \"17");
    std::vector<std::int16_t> samples(16000, 3);
    write_text(data / "recordings" / id / "mic.wav", wav::wav_bytes_16k(samples));
    auto restored = recover_crashed_recordings(data, keychain).value();
    EXPECT_EQ(restored, std::vector<std::string>{id});
    EXPECT_EQ(read_text(vault(id) / "manifest.json.beschadigd"), "{\"local_id\": \"17");
    EXPECT_EQ(read_manifest(vault(id)).value().tracks.size(), 1u);
}

}  // namespace
}  // namespace morquel
