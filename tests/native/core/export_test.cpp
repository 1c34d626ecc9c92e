// Export of a vault recording as WAV files into Downloads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/wav.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"
#include "sync/export.hpp"
#include "sync/manifest.hpp"
#include "sync/vault.hpp"
#include "sync/vault_finish.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using fakes::FakeKeychain;
using test::read_text;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// Exports a finished recording from the encrypted vault to plain WAV files and checks their bytes,
// their modes and what is left behind after a failure. The fixture builds recording 17 in order:
// working WAVs, a manifest that names both tracks, then the encryption into the vault. The tests
// remove or damage vault files and export again into the same Downloads folder. The vault identity
// is cached for the whole process, so it is forgotten before and after each test.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits, so a folder compares as plain 0700, but keeps setuid,
    // setgid and sticky, which would make the comparison fail.
    return st.st_mode & 07777;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test has a new, empty keychain, and an identity cached by an earlier test would not
        // belong to it.
        forget_cached_vault_identity_for_tests();
        // Finished the way a stop finishes: plain WAVs encrypted from a working folder.
        mic = wav::wav_bytes_16k(std::vector<int16_t>(16000, 100));
        // 16000 samples at 16 kHz are one second and 8000 are half a second. The different length
        // and sign make swapped tracks show up.
        system = wav::wav_bytes_16k(std::vector<int16_t>(8000, -100));
        write_text(data / "recordings" / "17" / "mic.wav", mic);
        write_text(data / "recordings" / "17" / "system.wav", system);
        Manifest m;
        m.local_id = "17";
        m.started_at = "17";
        m.bezig = true;
        m.tracks = {{"mic", "mic.wav.age", false, true}, {"system", "system.wav.age", false, true}};
        fs::create_directories(data / "vault" / "17");
        ASSERT_TRUE(write_manifest(data / "vault" / "17", m).ok());
        ASSERT_TRUE(complete_planned_tracks(keychain, data / "vault" / "17", data / "recordings" / "17", m).ok());
    }
    void TearDown() override { forget_cached_vault_identity_for_tests(); }

    FakeKeychain keychain;
    TempDir dir;
    // Members are initialised in the order they are declared, so dir must stay above the two paths
    // built from it.
    fs::path data = dir / "data";
    fs::path downloads = dir / "Downloads";
    std::string mic, system;
};

TEST_F(Export, RoundTripGivesTheEncryptedWavFilesPrivately) {
    auto vault_before = read_text(data / "vault" / "17" / "manifest.json");
    // The id has spaces around it, while the folder expected below has none in its name: the id is
    // trimmed before use.
    auto r = export_recording_wav(keychain, data, downloads, " 17 ");
    ASSERT_TRUE(r.ok()) << r.error().full();
    auto folder = downloads / "Morquel-opname-17";
    EXPECT_EQ(*r, folder.string());
    EXPECT_EQ(read_text(folder / "mic.wav"), mic);
    EXPECT_EQ(read_text(folder / "system.wav"), system);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "mic.wav"), 0600u);
    EXPECT_EQ(mode_of(folder / "system.wav"), 0600u);
    EXPECT_EQ(read_text(data / "vault" / "17" / "manifest.json"), vault_before);
    EXPECT_TRUE(wav::parse_wav(read_text(folder / "mic.wav")).ok());

    // Again: the same folder, its files replaced (and an older open folder made private).
    write_text(folder / "mic.wav", "oud");
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(export_recording_wav(keychain, data, downloads, "17").ok());
    EXPECT_EQ(read_text(folder / "mic.wav"), mic);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(fs::exists(folder / "mic.wav.tmp"));
}

TEST_F(Export, MissingTracksAndBadIds) {
    // One missing track is skipped and the export still succeeds. It becomes an error only when no
    // track is left, as the second half shows.
    fs::remove(data / "vault" / "17" / "system.wav.age");
    ASSERT_TRUE(export_recording_wav(keychain, data, downloads, "17").ok());
    EXPECT_TRUE(fs::exists(downloads / "Morquel-opname-17" / "mic.wav"));
    EXPECT_FALSE(fs::exists(downloads / "Morquel-opname-17" / "system.wav"));

    // Clears the first export, so that the check below can show that a failed export makes no
    // folder.
    fs::remove_all(downloads);
    fs::remove(data / "vault" / "17" / "mic.wav.age");
    auto none = export_recording_wav(keychain, data, downloads, "17");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "er staat geen spoor meer in de vault om te exporteren");
    EXPECT_FALSE(fs::exists(downloads / "Morquel-opname-17"));

    struct Case {
        const char* id;
        std::string starts;
    };
    // The first two ids would change the path they are put into and are refused as ids. "18" is a
    // valid id and gets as far as reading a manifest that is not there.
    const Case cases[] = {
        {"a/b", "ongeldige opname-id"},
        {"..", "ongeldige opname-id"},
        {"18", "manifest lezen: " + (data / "vault" / "18").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = export_recording_wav(keychain, data, downloads, c.id);
        ASSERT_FALSE(r.ok()) << c.id;
        // A search from position 0 can only match at the start, so this is a "begins with" test;
        // the rest of the text may vary.
        EXPECT_EQ(r.error().full().rfind(c.starts, 0), 0u) << r.error().full();
    }
}

TEST_F(Export, ATrackThatDoesNotDecryptStopsTheExport) {
    // This text has no age header, so the failure comes while opening the decryptor, before any
    // data is read.
    write_text(data / "vault" / "17" / "system.wav.age", "kapot");
    auto r = export_recording_wav(keychain, data, downloads, "17");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full().rfind("spoor system ontsleutelen: age-decryptor openen: ", 0), 0u) << r.error().full();
    EXPECT_EQ(read_text(downloads / "Morquel-opname-17" / "mic.wav"), mic);  // earlier track stays
}

// A track of several batches streams out whole; with its last chunk damaged
// nothing of it reaches the export folder, and an earlier export stays.
TEST_F(Export, ADamagedLastChunkExportsNothingOfTheTrack) {
    // 70 seconds make 1,120,000 samples or 2,240,000 bytes, which age splits into 35 chunks of at
    // most 64 KiB.
    std::vector<int16_t> samples(16000 * 70);
    // The values run from -15000 to 14999 and so fit an int16_t; sample 1, for example, is 7919 -
    // 15000 = -7081.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 30000 - 15000);
    auto long_mic = wav::wav_bytes_16k(samples);
    auto vault_file = data / "vault" / "17" / "mic.wav.age";
    ASSERT_TRUE(encrypt_into_vault(keychain, long_mic, vault_file).ok());
    auto folder = downloads / "Morquel-opname-17";
    ASSERT_TRUE(export_recording_wav(keychain, data, downloads, "17").ok());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of over 2 MB.
    EXPECT_TRUE(read_text(folder / "mic.wav") == long_mic);

    write_text(folder / "mic.wav", "oud");
    auto file = read_text(vault_file);
    // The last 16 bytes of an age file are the final chunk's tag, so this flips a bit in the
    // ciphertext just before it. The earlier chunks still decrypt, and the fault shows only at the
    // very end.
    file[file.size() - 20] ^= 1;
    write_text(vault_file, file);
    auto r = export_recording_wav(keychain, data, downloads, "17");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(),
              "spoor mic ontsleutelen: ontsleutelde data lezen: het laatste blok is beschadigd of "
              "het bestand is afgebroken");
    EXPECT_EQ(read_text(folder / "mic.wav"), "oud");
    EXPECT_FALSE(fs::exists(folder / "mic.wav.tmp"));
}

}  // namespace
}  // namespace morquel
