// Crash recovery: repaired headers, restored recordings, half-finished ones,
// live recordings left alone, and recovery itself cut at every step.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "support/crash_child.hpp"
#include "support/fake_keychain.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_store_fixture.hpp"
#include "sync/checkpoint.hpp"
#include "sync/manifest.hpp"
#include "sync/recovery.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using fakes::FakeKeychain;
using test::read_text;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// Reads four bytes in the machine's own order, which matches the little-endian fields of a WAV on
// a little-endian machine. The memcpy avoids an unaligned read.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A WAV as a crash leaves it: canonical header with sizes 0, then `data` bytes.
std::string crashed_wav(std::size_t data) {
    auto h = wav::canonical_header(0);
    std::string out(reinterpret_cast<const char*>(h.data()), h.size());
    std::string samples(data, '\0');
    // Random samples make a swapped, shifted or shortened track show up when audio is compared.
    // With a size of 0 only the header remains.
    randombytes_buf(samples.data(), samples.size());
    return out + samples;
}

// Recordings holds the plain working files and vault the encrypted ones. Recovery moves audio from
// the first to the second, so most tests check both sides.
class Recovery : public test::VaultStoreTest {
protected:
    fs::path working(const std::string& id) { return data / "recordings" / id; }
    fs::path vault(const std::string& id) { return data / "vault" / id; }
    // Stands for one start of the program. The ids it answers are the recordings that this start
    // restored, finished or added to; an empty answer means there is nothing to announce.
    std::vector<std::string> recover() {
        auto r = recover_crashed_recordings(data, keychain);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : std::vector<std::string>{};
    }
    std::string decrypted(const std::string& id, const std::string& file) {
        auto r = decrypt_vault_file(keychain, vault(id) / file);
        EXPECT_TRUE(r.ok()) << r.error().full();
        return r.ok() ? *r : "";
    }
};

TEST_F(Recovery, RepairsAndRestoresWithItsMeta) {
    // 32000 bytes are 16000 samples of two bytes, one second at 16 kHz, hence the duration of 1.0
    // below.
    auto wav_file = crashed_wav(32000);
    write_text(working("1765") / "mic.wav", wav_file);
    RecordingMeta meta;
    meta.ctype = "intake";
    meta.consent = true;
    // The start time differs from the folder name, so finding 1765000 in the manifest proves that
    // it came from this file.
    ASSERT_TRUE(write_recording_meta(working("1765"), meta, "1765000").ok());

    EXPECT_EQ(recover(), std::vector<std::string>{"1765"});
    auto m = read_manifest(vault("1765")).value();
    EXPECT_EQ(m.duration_sec, 1.0);
    EXPECT_EQ(m.meta, meta);
    EXPECT_EQ(m.started_at, "1765000");
    EXPECT_FALSE(m.bezig);
    ASSERT_EQ(m.tracks.size(), 1u);
    EXPECT_EQ(m.tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
    EXPECT_FALSE(m.dorv_fingerprint.has_value());
    auto back = decrypted("1765", "mic.wav.age");
    // The RIFF size at offset 4 is the data plus the 36 remaining header bytes, 32000 + 36. Offset
    // 40 holds the data size itself. Both were 0 before the repair.
    EXPECT_EQ(u32_at(back, 4), 32036u);
    EXPECT_EQ(u32_at(back, 40), 32000u);
    // Beyond the 44-byte header the audio must be untouched.
    EXPECT_EQ(back.substr(44), wav_file.substr(44));
    EXPECT_FALSE(fs::exists(working("1765")));
    EXPECT_TRUE(recover().empty());  // nothing left for the next start
}

TEST_F(Recovery, PlaceholderMetaWithoutMetaJson) {
    // 48000 bytes last 1.5 s and the 16000 of system 0.5 s. The expected duration of 1.5 is that
    // of the longest track, not the sum.
    write_text(working("1766") / "mic.wav", crashed_wav(48000));
    write_text(working("1766") / "system.wav", crashed_wav(16000));
    EXPECT_EQ(recover(), std::vector<std::string>{"1766"});
    auto m = read_manifest(vault("1766")).value();
    EXPECT_EQ(m.meta.ctype, "vrij");
    EXPECT_EQ(m.meta.title, std::optional<std::string>("Herstelde opname (na crash)"));
    // Without a meta file consent is unknown, and it must not be recorded as given.
    EXPECT_FALSE(m.meta.consent);
    // With no stored start time either, the folder name takes its place.
    EXPECT_EQ(m.started_at, "1766");
    EXPECT_EQ(m.duration_sec, 1.5);
    EXPECT_EQ(m.tracks.size(), 2u);
}

TEST_F(Recovery, FoldersWithoutAudio) {
    struct Case {
        const char* id;
        std::size_t bytes;
        const char* warning;
    };
    const Case cases[] = {
        {"1", 44, "spoor mic.wav bevat geen audio; overgeslagen"},
        {"2", 30, "spoor mic.wav niet te herstellen: te kort voor een geldige WAV (30 bytes)"},
        {"3", 0, "spoor mic.wav niet te herstellen: te kort voor een geldige WAV (0 bytes)"},
    };
    // Cuts a bare 44-byte header to the length of the case: whole, torn at 30 bytes, or empty.
    for (const auto& c : cases) write_text(working(c.id) / "mic.wav", crashed_wav(0).substr(0, c.bytes));
    // A zero-filled header with nothing behind it holds nothing either.
    write_text(working("4") / "mic.wav", std::string(44, '\0'));
    EXPECT_TRUE(recover().empty());
    for (const auto& c : cases) {
        EXPECT_NE(logged().find(c.warning), std::string::npos) << c.warning;
        EXPECT_FALSE(fs::exists(working(c.id))) << c.id;
        EXPECT_FALSE(fs::exists(vault(c.id))) << c.id;
    }
    // Checked apart from the table because no warning text is expected for it.
    EXPECT_FALSE(fs::exists(working("4")));
}

// A header torn or zeroed by a power cut says nothing about the audio behind
// it: recovery keeps every byte of such a folder, at every start.
TEST_F(Recovery, AudioBehindAnUnusableHeaderStaysByteForByte) {
    // Builds a valid header and overwrites two fields: the sample rate at offset 24 and the bits
    // per sample at offset 34.
    auto header_with = [](std::uint32_t rate, std::uint16_t bits, std::size_t data) {
        auto h = wav::canonical_header(data);
        std::memcpy(h.data() + 24, &rate, 4);
        std::memcpy(h.data() + 34, &bits, 2);
        return std::string(reinterpret_cast<const char*>(h.data()), h.size());
    };
    // Three headers give no usable format, with a rate of 0 or too few bits. The last is valid but
    // has one byte behind it, where a 16-bit mono frame needs two.
    struct Case {
        const char* id;
        std::string header;
        std::size_t data;
        std::string why;
    } cases[] = {
        {"80", std::string(44, '\0'), 960000,
         "de WAV-header geeft geen bruikbaar formaat (samplefrequentie 0 Hz, 0 bits per sample)"},
        {"81", header_with(0, 16, 3200), 3200,
         "de WAV-header geeft geen bruikbaar formaat (samplefrequentie 0 Hz, 16 bits per sample)"},
        {"82", header_with(16000, 4, 3200), 3200,
         "de WAV-header geeft geen bruikbaar formaat (samplefrequentie 16000 Hz, 4 bits per sample)"},
        {"83", header_with(16000, 16, 1), 1, "minder dan één volledig audioframe achter de header"},
    };
    std::map<std::string, std::pair<std::string, std::string>> before;  // id: wav, meta
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Drops the good header of the generated file and puts the case's header before its random
        // samples.
        write_text(working(c.id) / "mic.wav", c.header + crashed_wav(c.data).substr(44));
        RecordingMeta meta;
        meta.ctype = "intake";
        ASSERT_TRUE(write_recording_meta(working(c.id), meta, c.id).ok());
        before[c.id] = {read_text(working(c.id) / "mic.wav"), read_text(working(c.id) / "meta.json")};
    }
    // The second start shows that the first left nothing behind that makes a later one treat the
    // folder differently.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        EXPECT_TRUE(recover().empty());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(read_text(working(c.id) / "mic.wav"), before[c.id].first);
            EXPECT_EQ(read_text(working(c.id) / "meta.json"), before[c.id].second);
            std::vector<std::string> names;
            for (auto& e : fs::directory_iterator(working(c.id))) names.push_back(e.path().filename().string());
            // A directory is listed in no fixed order, so the names are sorted first. Comparing
            // the full list also catches leftover temporary files.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"meta.json", "mic.wav"}));
            EXPECT_FALSE(fs::exists(vault(c.id)));
            // The size in the log is that of the whole file: 44 + 960000 = 960044 bytes for the
            // first case.
            EXPECT_NE(logged().find("spoor mic.wav niet te herstellen: " + c.why + "; het bestand (" +
                                    std::to_string(44 + c.data) + " bytes) blijft bewaard in de opnamemap"),
                      std::string::npos);
            EXPECT_NE(logged().find("crash-herstel van " + working(c.id).string() +
                                    " overgeslagen: er staat audio in de opnamemap die niet te herstellen is; de "
                                    "map blijft staan"),
                      std::string::npos);
        }
    }
}

TEST_F(Recovery, ADamagedTrackStaysBesideItsRestoredPartner) {
    const auto mic = crashed_wav(32000);
    // The header is zeroed but the audio behind it is real, so this track may be neither restored
    // nor thrown away.
    const auto system = std::string(44, '\0') + crashed_wav(16000).substr(44);
    write_text(working("90") / "mic.wav", mic);
    write_text(working("90") / "system.wav", system);
    write_text(working("90") / "meta.json", R"({"meta":{"ctype":"intake"},"started_at":"90"})");

    EXPECT_EQ(recover(), std::vector<std::string>{"90"});
    const auto m = read_manifest(vault("90")).value();
    ASSERT_EQ(m.tracks.size(), 1u);
    EXPECT_EQ(m.tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
    EXPECT_FALSE(m.bezig);
    EXPECT_EQ(m.meta.ctype, "intake");
    EXPECT_EQ(decrypted("90", "mic.wav.age").substr(44), mic.substr(44));
    // The plain mic file goes once its audio is in the vault. The folder itself has to stay for
    // the damaged track, and its meta file stays with it.
    EXPECT_FALSE(fs::exists(working("90") / "mic.wav"));
    EXPECT_EQ(read_text(working("90") / "system.wav"), system);
    EXPECT_TRUE(fs::exists(working("90") / "meta.json"));
    EXPECT_NE(logged().find("spoor system.wav niet te herstellen: de WAV-header geeft geen bruikbaar formaat"),
              std::string::npos);

    // Later starts leave it as it is and do not announce it again...
    for (int start = 0; start < 2; ++start) {
        EXPECT_TRUE(recover().empty()) << "start " << start;
        // The manifest is compared whole, so a later start may not rewrite it with other contents
        // either.
        EXPECT_EQ(read_manifest(vault("90")).value(), m);
        EXPECT_EQ(read_text(working("90") / "system.wav"), system);
    }
    // ...until something new turns up in the folder.
    const auto extra = crashed_wav(8000);
    write_text(working("90") / "extra.wav", extra);
    EXPECT_EQ(recover(), std::vector<std::string>{"90"});
    const auto after = read_manifest(vault("90")).value();
    // The new track is added behind mic, and the damaged one still has no entry.
    ASSERT_EQ(after.tracks.size(), 2u);
    EXPECT_EQ(after.tracks[1].name, "extra");
    EXPECT_EQ(read_text(working("90") / "system.wav"), system);
}

// A copy such as "mic (kopie).wav" is no track name a manifest can hold: it is
// left as it is (logged once per start), and the manifest written reads back.
TEST_F(Recovery, FilesWithoutAPlainTrackNameAreLeftUntouched) {
    const auto mic = crashed_wav(16000);
    const auto copy = crashed_wav(16000);
    write_text(working("95") / "mic.wav", mic);
    write_text(working("95") / "mic (kopie).wav", copy);
    // With no usable track name in the folder at all, not even a vault folder may be made.
    write_text(working("96") / "mic.kopie.wav", copy);  // nothing else in this folder

    EXPECT_EQ(recover(), std::vector<std::string>{"95"});
    auto m = read_manifest(vault("95"));
    ASSERT_TRUE(m.ok()) << m.error().full();
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(m->tracks[0].name, "mic");
    EXPECT_EQ(read_text(working("95") / "mic (kopie).wav"), copy);  // not even its header repaired
    EXPECT_EQ(read_text(working("96") / "mic.kopie.wav"), copy);
    EXPECT_FALSE(fs::exists(vault("96")));
    const std::string warning = "onverwachte spoor-bestandsnaam bij herstel: mic (kopie).wav";
    // Kept as one copy taken after a single start, since the next start may log the same warning
    // again.
    const std::string log = logged();
    EXPECT_NE(log.find(warning), std::string::npos);
    // The first and the last place where the warning is found are the same, so it occurs exactly
    // once.
    EXPECT_EQ(log.find(warning), log.rfind(warning));

    // Beside a manifest, at the next start, it stays out as well.
    EXPECT_TRUE(recover().empty());
    EXPECT_EQ(read_manifest(vault("95"))->tracks.size(), 1u);
    EXPECT_EQ(read_text(working("95") / "mic (kopie).wav"), copy);
    EXPECT_EQ(read_text(working("96") / "mic.kopie.wav"), copy);
}

TEST_F(Recovery, HalfEncryptedVaultFileIsRedone) {
    auto wav_file = crashed_wav(3200);
    write_text(working("17") / "mic.wav", wav_file);
    // Begins like an age file but is broken off. The plain source still exists, so the torn file
    // can be discarded and made again without losing audio.
    write_text(vault("17") / "mic.wav.age", "age-encryption.org/v1\nafgebroken");
    EXPECT_EQ(recover(), std::vector<std::string>{"17"});
    EXPECT_NE(logged().find("half versleuteld spoor mic weggegooid; de platte bron wordt opnieuw versleuteld"),
              std::string::npos);
    EXPECT_EQ(decrypted("17", "mic.wav.age").substr(44), wav_file.substr(44));
}

TEST_F(Recovery, BusyManifestsAreFinishedOnce) {
    // A stop cut off while finishing: pass 1 completes it, pass 2 leaves it.
    Manifest m;
    m.local_id = "20";
    m.started_at = "20";
    // Marks a recording whose stop had not finished. The same object is reused for 21 and 22, so
    // this flag and the start time of 20 carry over to them.
    m.bezig = true;
    m.tracks = {{"mic", "mic.wav.age", false, true}};
    fs::create_directories(vault("20"));
    ASSERT_TRUE(write_manifest(vault("20"), m).ok());
    // This file has correct sizes in its header, so the decrypted result can be compared whole
    // instead of only from byte 44.
    auto wav_file = wav::wav_bytes_16k(std::vector<int16_t>(1600, 7));
    write_text(working("20") / "mic.wav", wav_file);

    // Another without any working folder: pass 2 tries it.
    m.local_id = "21";
    // Mic is planned but has neither a plain source nor a vault file, while system is already
    // stored. Finishing drops mic and keeps the one track that exists.
    m.tracks = {{"mic", "mic.wav.age", false, true}, {"system", "system.wav.age", false, false}};
    fs::create_directories(vault("21"));
    ASSERT_TRUE(write_manifest(vault("21"), m).ok());
    ASSERT_TRUE(encrypt_into_vault(keychain, "s", vault("21") / "system.wav.age").ok());
    // And one that cannot be finished.
    m.local_id = "22";
    m.tracks = {{"mic", "mic.wav.age", false, true}};
    fs::create_directories(vault("22"));
    ASSERT_TRUE(write_manifest(vault("22"), m).ok());

    auto ids = recover();
    // The ids come from different passes over different folders, so their order is not part of
    // what is tested.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"20", "21"}));
    EXPECT_EQ(decrypted("20", "mic.wav.age"), wav_file);
    EXPECT_FALSE(read_manifest(vault("20"))->bezig);
    auto m21 = read_manifest(vault("21")).value();
    EXPECT_FALSE(m21.bezig);
    EXPECT_EQ(m21.tracks.size(), 1u);
    // Recording 22 has no audio anywhere, so it is logged and left out of the answer instead of
    // being reported as finished.
    EXPECT_NE(logged().find("onaffe opname in " + vault("22").string() +
                            " niet afgemaakt: geen enkel spoor van deze opname is nog te vinden"),
              std::string::npos);
}

TEST_F(Recovery, TracksBesideAFinishedRecording) {
    Manifest m;
    m.local_id = "30";
    m.started_at = "30";
    m.tracks = {{"mic", "mic.wav.age", false, false}};
    fs::create_directories(vault("30"));
    ASSERT_TRUE(write_manifest(vault("30"), m).ok());
    ASSERT_TRUE(encrypt_into_vault(keychain, "mic", vault("30") / "mic.wav.age").ok());
    // A system track the stop never planned, and an upper-case name nobody looks at.
    auto system = crashed_wav(3200);
    // The vault's manifest does not name this track, so it must be added to the existing recording
    // instead of replacing it.
    write_text(working("30") / "system.wav", system);
    write_text(working("30") / "EXTRA.WAV", crashed_wav(3200));
    EXPECT_EQ(recover(), std::vector<std::string>{"30"});
    auto after = read_manifest(vault("30")).value();
    ASSERT_EQ(after.tracks.size(), 2u);
    EXPECT_EQ(after.tracks[1], (TrackEntry{"system", "system.wav.age", false, false}));
    EXPECT_EQ(decrypted("30", "system.wav.age").substr(44), system.substr(44));
    // Only the lower-case extension is taken as a track. The file must survive, which also keeps
    // its working folder in place.
    EXPECT_TRUE(fs::exists(working("30") / "EXTRA.WAV"));
    EXPECT_NE(logged().find("1 hersteld spoor/sporen toegevoegd aan bestaande opname"), std::string::npos);
    // Nothing new: no longer counted at the next starts.
    EXPECT_TRUE(recover().empty());
}

TEST_F(Recovery, HeaderOnlyTrackIsNotAnnouncedAtEveryStart) {
    // A stop that skipped the system track leaves its header-only file behind.
    Manifest m;
    m.local_id = "40";
    m.started_at = "40";
    m.tracks = {{"mic", "mic.wav.age", false, false}};
    fs::create_directories(vault("40"));
    ASSERT_TRUE(write_manifest(vault("40"), m).ok());
    // A header with no samples holds nothing to add, so the manifest keeps its single track and
    // none of the three starts may report the recording.
    write_text(working("40") / "system.wav", crashed_wav(0));
    for (int start = 0; start < 3; ++start) EXPECT_TRUE(recover().empty()) << "start " << start;
    EXPECT_EQ(read_manifest(vault("40"))->tracks.size(), 1u);
}

TEST_F(Recovery, ALiveRecordingIsLeftAlone) {
    fs::create_directories(working("50"));
    auto writer = wav::FileWriter::create(working("50") / "mic.wav");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->append(std::vector<int16_t>(16000, 3)).ok());
    // Makes the file a complete and valid WAV. Together with the meta file it could be restored as
    // it stands, so the open writer is all that keeps recovery away.
    ASSERT_TRUE(writer->update_header().ok());
    write_text(working("50") / "meta.json", "{}");
    auto before = read_text(working("50") / "mic.wav");
    EXPECT_TRUE(recover().empty());
    EXPECT_FALSE(fs::exists(vault("50")));
    // Not even the header may be rewritten while the writer still has the file open.
    EXPECT_EQ(read_text(working("50") / "mic.wav"), before);
    EXPECT_NE(logged().find("hoort bij een lopende opname"), std::string::npos);

    // Once the writer is gone it is an ordinary interrupted recording.
    writer->close();
    EXPECT_EQ(recover(), std::vector<std::string>{"50"});
}

TEST_F(Recovery, AWavCutOffMidWriteGetsWholeFramesAndItsDuration) {
    // A real writer killed after its last header update, with more samples and
    // half a frame on disk behind it.
    auto path = working("60") / "mic.wav";
    fs::create_directories(path.parent_path());
    // The writing happens in a child process that is stopped at its first checkpoint, so the
    // writer is not closed in an orderly way. The size checked below confirms that everything
    // before that point reached the file.
    auto end = test::run_child_cut_at(1, [&] {
        auto w = wav::FileWriter::create(path);
        if (!w) return false;
        (void)w->append(std::vector<int16_t>(24000, 5));
        (void)w->update_header();
        (void)w->append(std::vector<int16_t>(8000, 6));
        (void)w->update_header();
        // The header now says 2 s; bytes past it come from a write the crash cut.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        (void)!::write(fd, "\x01\x02\x03\x04\x05", 5);
        ::close(fd);
        store_checkpoint("test:crash");
        return true;
    });
    ASSERT_EQ(end, test::ChildEnd::CutAtCheckpoint);
    auto len = fs::file_size(path);
    // 44 header bytes, 24000 + 8000 samples of two bytes, and the 5 loose bytes.
    EXPECT_EQ(len, 44u + 64000u + 5u);
    EXPECT_EQ(recover(), std::vector<std::string>{"60"});
    auto m = read_manifest(vault("60")).value();
    // 64005 bytes hold 32002 whole frames and one odd byte. The duration counts the frames only,
    // while the data size checked below covers all 64005 bytes.
    EXPECT_EQ(m.duration_sec, 32002.0 / 16000.0);  // whole frames only
    auto back = decrypted("60", "mic.wav.age");
    EXPECT_EQ(u32_at(back, 40), 64005u);
    EXPECT_EQ(u32_at(back, 4), 64005u + 36u);
}

// Each start is cut at every durable step in turn; the next start must end
// with the same whole recording. Without a manifest both tracks are restored;
// with one (a stop that stored mic and left system behind) system is added,
// so a cut between storing it and naming it in the manifest is in the table.
TEST_F(Recovery, CutAtEveryStepEndsTheSame) {
    auto mic = crashed_wav(40000);
    auto system = crashed_wav(20000);
    struct Case {
        const char* name;
        bool stopped_with_mic;
        // A lower bound on the number of cuts, so that the test cannot pass without having
        // interrupted anything.
        int min_cuts;
    };
    for (const Case c : {Case{"without a manifest", false, 10}, Case{"mic already stored", true, 5}}) {
        SCOPED_TRACE(c.name);
        int n = 1;
        // Cuts at the first checkpoint, then the second, and so on, until a child gets through
        // without reaching number n.
        for (;; ++n) {
            // Both folders are rebuilt for every cut, so each round starts from the same state and
            // not from what the previous one left.
            fs::remove_all(data / "recordings");
            fs::remove_all(data / "vault");
            if (c.stopped_with_mic) {
                Manifest m;
                m.local_id = "70";
                m.started_at = "70";
                m.meta.ctype = "intake";
                m.tracks = {{"mic", "mic.wav.age", false, false}};
                fs::create_directories(vault("70"));
                // In this case mic exists only in the vault, with no plain copy, so recovery has
                // to leave it intact while it adds system.
                ASSERT_TRUE(encrypt_into_vault(keychain, mic, vault("70") / "mic.wav.age").ok());
                ASSERT_TRUE(write_manifest(vault("70"), m).ok());
            } else {
                write_text(working("70") / "mic.wav", mic);
            }
            write_text(working("70") / "system.wav", system);
            write_text(working("70") / "meta.json", R"({"meta":{"ctype":"intake"},"started_at":"70"})");
            // The interrupted start runs in a child process, so only what it put on disk reaches
            // the next start in this process.
            auto end = test::run_child_cut_at(n, [&] { return recover_crashed_recordings(data, keychain).ok(); });
            // Failed would mean that recovery itself went wrong, which is neither a cut nor a
            // normal end.
            ASSERT_NE(end, test::ChildEnd::Failed);
            if (end == test::ChildEnd::Finished) break;
            SCOPED_TRACE("cut at checkpoint " + std::to_string(n));
            // Counted again unless the cut came after the last durable step.
            auto ids = recover();
            // Empty is allowed because a cut after the last durable step leaves nothing to do. The
            // checks below hold either way.
            EXPECT_TRUE(ids.empty() || ids == std::vector<std::string>{"70"});
            auto m = read_manifest(vault("70"));
            ASSERT_TRUE(m.ok()) << m.error().full();
            EXPECT_FALSE(m->bezig);
            EXPECT_EQ(m->meta.ctype, "intake");
            ASSERT_EQ(m->tracks.size(), 2u);
            EXPECT_EQ(decrypted("70", "mic.wav.age").substr(44), mic.substr(44));
            EXPECT_EQ(decrypted("70", "system.wav.age").substr(44), system.substr(44));
            // No plain audio may stay behind, wherever the cut fell.
            EXPECT_FALSE(fs::exists(working("70")));
        }
        // At the end n is one more than the number of cuts made: leaving the loop at 11 means 10
        // checkpoints were tested.
        EXPECT_GT(n, c.min_cuts);
    }
}

TEST_F(Recovery, UnlistableRecordingsFolderFails) {
    // A regular file in the folder's place cannot be listed, and this must come back as an error,
    // not as nothing to recover.
    write_text(data / "recordings", "no folder");
    auto r = recover_crashed_recordings(data, keychain);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full().rfind("recordings-map lezen: ", 0), 0u);
    TempDir empty;
    // A data folder without any recordings folder is the normal first start: it succeeds with an
    // empty list.
    EXPECT_TRUE(recover_crashed_recordings(empty.path(), keychain)->empty());
}

}  // namespace
}  // namespace morquel
