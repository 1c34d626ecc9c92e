/*
 * Checks WAV tracks on disk from three sides: the raw header bytes, the project's own parser, and
 * sox as an outside reader. A writer is created, fed with samples or silence, brought up to date
 * with update_header or finish, and closed; its file lock lasts from create to close, and padding
 * and repair refuse the file in between. Repair is fed with files whose header lags behind the
 * data, built in memory or left by a killed child process. The parser tests use files from sox and
 * espeak-ng, so those programs, and the flock command, have to be installed.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "support/audio_fixtures.hpp"
#include "support/descriptors.hpp"

namespace morquel::wav {
namespace {

using test::AudioTempDir;
using test::run_command;
using test::slurp;

uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void write_raw(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A canonical header announcing nothing, followed by `data` bytes of samples:
// what a writer leaves behind when it dies before its first header update.
std::string crashed_file(size_t data, uint32_t rate = kSampleRate, uint16_t bits = 16) {
    // Offsets 24 and 34 hold the sample rate and the bits per sample; the other fields keep their
    // canonical values. `data` counts bytes, so 32000 is one second of 16-bit mono at 16 kHz, and
    // the non-zero fill differs from silence.
    auto h = canonical_header(0);
    std::memcpy(&h[24], &rate, 4);
    std::memcpy(&h[34], &bits, 2);
    std::string b(reinterpret_cast<const char*>(h.data()), h.size());
    b.append(data, '\x01');
    return b;
}

TEST(WavWriter, FileIsReadBySoxWithEverySampleAndSilence) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    std::vector<int16_t> ramp;
    // The product runs to 279993, so it wraps modulo 65536 and covers negative samples as well: i
    // = 5000 gives 35000, stored as -30536.
    for (int i = 0; i < 40000; ++i) ramp.push_back(static_cast<int16_t>(static_cast<uint16_t>(i * 7)));
    {
        auto w = FileWriter::create(path);
        ASSERT_TRUE(w.ok()) << w.error().full();
        ASSERT_TRUE(w->append(ramp).ok());
        ASSERT_TRUE(w->append_silence(100001).ok());
        ASSERT_TRUE(w->finish().ok());
        EXPECT_EQ(w->samples_written(), 140001u);
    }
    auto r = run_command("soxi -s -r -c -b '" + path.string() + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // soxi prints one value per flag only, so ask each separately.
    EXPECT_EQ(run_command("soxi -s '" + path.string() + "'").out, "140001\n");
    EXPECT_EQ(run_command("soxi -r '" + path.string() + "'").out, "16000\n");
    EXPECT_EQ(run_command("soxi -c '" + path.string() + "'").out, "1\n");
    EXPECT_EQ(run_command("soxi -b '" + path.string() + "'").out, "16\n");

    auto bytes = slurp(path);
    ASSERT_EQ(bytes.size(), kHeaderSize + 140001 * 2);
    EXPECT_EQ(u32_at(bytes, 4), 36 + 140001 * 2);
    EXPECT_EQ(u32_at(bytes, 40), 140001 * 2);
    auto info = parse_wav(bytes);
    ASSERT_TRUE(info.ok());
    auto samples = read_i16_samples(bytes, *info);
    ASSERT_EQ(samples.size(), 140001u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), samples.begin()));
    EXPECT_TRUE(std::all_of(samples.begin() + 40000, samples.end(), [](int16_t s) { return s == 0; }));
}

TEST(WavWriter, HeaderIsCurrentAfterUpdateWhileStillOpen) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(slurp(path).size(), kHeaderSize);  // header exists from the start
    std::vector<int16_t> block(160, 5);
    ASSERT_TRUE(w->append(block).ok());
    ASSERT_TRUE(w->update_header().ok());
    auto bytes = slurp(path);
    // The 320 bytes are on disk too, so update_header also writes out buffered samples; a new size
    // without them would announce audio that is not there.
    EXPECT_EQ(bytes.size(), kHeaderSize + 320);
    EXPECT_EQ(u32_at(bytes, 40), 320u);
    EXPECT_EQ(run_command("soxi -s '" + path.string() + "'").out, "160\n");
}

// Samples written over lie where they were, whether they already reached the
// file or are still buffered, and the file keeps its length; a range past
// what was written is refused.
TEST(WavWriter, OverwriteReplacesSamplesInTheFileAndInTheBuffer) {
    AudioTempDir dir;
    auto path = dir / "system.wav";
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append_silence(6000).ok());  // past the buffer: partly in the file
    std::vector<int16_t> over(3000);
    for (size_t i = 0; i < over.size(); ++i) over[i] = static_cast<int16_t>(i + 1);
    ASSERT_TRUE(w->overwrite(2500, over).ok());
    // 5000 + 3000 = 8000 exceeds the 6000 written. The final comparison also shows that the
    // refused call changed nothing, not even the samples that did exist.
    EXPECT_FALSE(w->overwrite(5000, over).ok());
    EXPECT_EQ(w->samples_written(), 6000u);
    ASSERT_TRUE(w->finish().ok());
    w->close();
    auto bytes = slurp(path);
    auto info = parse_wav(bytes);
    ASSERT_TRUE(info.ok());
    auto s = read_i16_samples(bytes, *info);
    ASSERT_EQ(s.size(), 6000u);
    std::vector<int16_t> want(6000, 0);
    std::copy(over.begin(), over.end(), want.begin() + 2500);
    EXPECT_EQ(s, want);
}

TEST(WavWriter, HoldsTheFileLockUntilClosed) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w.ok());
    EXPECT_TRUE(wav_file_in_use(path));
    // From another process too (flock is per open file, so a child sees it).
    auto r = run_command("flock -n -x '" + path.string() + "' true; echo $?");
    EXPECT_EQ(r.out, "1\n");
    auto repaired = repair_wav_header(path);
    ASSERT_FALSE(repaired.ok());
    // An error type of its own lets a caller tell a busy track from a damaged one without reading
    // the text.
    EXPECT_TRUE(repaired.error().is<WavInUse>());
    w->close();
    EXPECT_FALSE(wav_file_in_use(path));
    EXPECT_FALSE(wav_file_in_use(dir / "missing.wav"));
}

// Under the common umask a recording's track is the user's alone, also where
// an earlier run left a readable file of the same name.
TEST(WavWriter, TrackFilesAreTheUsersAlone) {
    test::CommonUmask umask_022;
    AudioTempDir dir;
    write_raw(dir / "system.wav", crashed_file(10));
    ::chmod((dir / "system.wav").c_str(), 0644);
    for (const char* name : {"mic.wav", "system.wav"}) {
        SCOPED_TRACE(name);
        // Mode bits passed to open count only for a file it creates, so the leftover system.wav
        // needs more from create than mic.wav does.
        auto w = FileWriter::create(dir / name);
        ASSERT_TRUE(w.ok()) << w.error().full();
        EXPECT_EQ(test::mode_of((dir / name).c_str()), 0600u);
    }
}

// A finished track lengthened with silence: a WAV sox reads with the new
// length, its audio as it was; a track as long or longer is left alone.
TEST(WavPad, SilenceAtTheEndOfAFinishedTrack) {
    AudioTempDir dir;
    auto path = dir / "system.wav";
    std::vector<int16_t> ramp;
    // At most 999 * 31 + 1 = 30970, which fits, and no sample is 0, so the border with the silence
    // is exact.
    for (int i = 0; i < 1000; ++i) ramp.push_back(static_cast<int16_t>(i * 31 + 1));
    {
        auto w = FileWriter::create(path);
        ASSERT_TRUE(w.ok()) << w.error().full();
        ASSERT_TRUE(w->append(ramp).ok());
        ASSERT_TRUE(w->finish().ok());
    }
    auto n = track_samples(path);
    ASSERT_TRUE(n.ok()) << n.error().full();
    EXPECT_EQ(*n, 1000u);

    // The argument is the total length wanted, not the amount to add: 1000 samples grow by 20011.
    ASSERT_TRUE(pad_track_with_silence(path, 21011).ok());
    EXPECT_EQ(run_command("soxi -s '" + path.string() + "'").out, "21011\n");
    auto bytes = slurp(path);
    ASSERT_EQ(bytes.size(), kHeaderSize + 21011 * 2);
    EXPECT_EQ(u32_at(bytes, 4), 36 + 21011 * 2);
    EXPECT_EQ(u32_at(bytes, 40), 21011 * 2);
    auto info = parse_wav(bytes);
    ASSERT_TRUE(info.ok());
    auto samples = read_i16_samples(bytes, *info);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), samples.begin()));
    EXPECT_TRUE(std::all_of(samples.begin() + 1000, samples.end(), [](int16_t s) { return s == 0; }));

    for (uint64_t shorter : {21011u, 500u, 0u}) {
        ASSERT_TRUE(pad_track_with_silence(path, shorter).ok());
        EXPECT_EQ(slurp(path), bytes) << shorter;
    }
}

// Lengthening never costs audio: a file a live writer holds is refused, and
// silence that does not fit (the file size limit standing in for a full
// disk) leaves the file exactly as it was.
TEST(WavPad, ARefusedOrFailedPadLeavesTheTrackAsItWas) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w.ok()) << w.error().full();
    ASSERT_TRUE(w->append(std::vector<int16_t>(4000, 9)).ok());
    ASSERT_TRUE(w->update_header().ok());
    const auto before = slurp(path);
    auto held = pad_track_with_silence(path, 8000);
    ASSERT_FALSE(held.ok());
    EXPECT_NE(held.error().full().find("in gebruik"), std::string::npos) << held.error().full();
    EXPECT_EQ(slurp(path), before);
    w->close();

    // The limit and the signal handler belong to the whole test process, so both are saved. Only
    // the soft limit is lowered, because an unprivileged process cannot raise a hard limit again.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The file has 44 + 8000 bytes and the limit is 65536, so there is room for part of the
    // silence but not for a minute, which needs 1920000 bytes. The final comparison demands that
    // whatever was added is gone again.
    auto full = pad_track_with_silence(path, 16000 * 60);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().full().rfind("stilte schrijven: ", 0), 0u) << full.error().full();
    EXPECT_EQ(slurp(path), before);
}

TEST(WavRepair, FixesSizesAndMeasures) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        const char* error;
        bool has_audio;
        double duration;
        bool usable_format = true;  // false: measured, but nothing written
    };
    // 32000 bytes are 16000 samples, 1.0 s; with 32001 the odd byte is half a sample and adds no
    // time. With a zero rate or 4 bits there is nothing to measure by, so the duration is 0 and
    // has_audio false despite the data. 30 bytes are less than the 44 of a header and count as an
    // error.
    std::vector<Case> cases = {
        {"one second, sizes 0", crashed_file(32000), true, "", true, 1.0},
        {"header only", crashed_file(0), true, "", false, 0.0},
        {"odd trailing byte", crashed_file(32001), true, "", true, 1.0},
        {"zero rate", crashed_file(32000, 0), true, "", false, 0.0, false},
        {"4 bits", crashed_file(32000, kSampleRate, 4), true, "", false, 0.0, false},
        {"zero-filled header", std::string(44, '\0') + crashed_file(32000).substr(44), true, "", false, 0.0, false},
        {"30 bytes", std::string(30, 'x'), false, "te kort voor een geldige WAV (30 bytes)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioTempDir dir;
        auto path = dir / "mic.wav";
        write_raw(path, c.bytes);
        auto r = repair_wav_header(path);
        ASSERT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().full(), c.error);
            EXPECT_EQ(slurp(path), c.bytes);  // nothing written
            continue;
        }
        EXPECT_EQ(r->has_audio, c.has_audio);
        EXPECT_DOUBLE_EQ(r->duration_sec, c.duration);
        EXPECT_EQ(r->usable_format, c.usable_format);
        EXPECT_EQ(r->file_len, c.bytes.size());
        auto after = slurp(path);
        if (!c.usable_format) {
            EXPECT_EQ(after, c.bytes);  // a header that says nothing is not rewritten
            continue;
        }
        ASSERT_EQ(after.size(), c.bytes.size());
        EXPECT_EQ(u32_at(after, 4), c.bytes.size() - 8);
        // Announces the bytes that are there, an odd one included: 32045 - 44 = 32001, although
        // the duration counts whole samples.
        EXPECT_EQ(u32_at(after, 40), c.bytes.size() - 44);
        EXPECT_EQ(after.substr(44), c.bytes.substr(44));  // audio untouched
    }
}

TEST(WavRepair, MissingFileNamesThePath) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    auto r = repair_wav_header(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outer(), "WAV openen voor herstel: " + path.string());
    EXPECT_GE(r.error().links().size(), 2u);
}

// A writer killed between header updates leaves a file whose header is stale;
// the repair makes it a valid WAV holding every sample that reached the disk.
TEST(WavRepair, FileOfAKilledWriterBecomesValid) {
    AudioTempDir dir;
    auto path = dir / "mic.wav";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before the file is opened. A descriptor opened earlier would be shared with the
    // parent, and an flock shared that way would outlive the child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto w = FileWriter::create(path);
        if (!w.ok()) ::_exit(2);
        std::vector<int16_t> block(16000, 1000);
        (void)w->append(block);
        (void)w->update_header();  // one second announced
        (void)w->append(block);
        (void)w->append(block);
        (void)w->update_header();  // pushes out two more; then more, unannounced
        // Past the buffer's size: part of these reaches the file unannounced.
        (void)w->append(block);
        (void)w->append(block);
        (void)w->append(block);
        // Tells the parent that all appends are done. The pause afterwards keeps the writer open
        // until SIGKILL, so no closing code gets to bring the header up to date.
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // If the child could not create the file it exits, the pipe closes and read returns 0, so the
    // test fails instead of waiting.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(wav_file_in_use(path));
    ::kill(child, SIGKILL);
    int st;
    ::waitpid(child, &st, 0);
    EXPECT_FALSE(wav_file_in_use(path));  // the kernel drops a dead writer's lock

    auto before = slurp(path);
    EXPECT_EQ(u32_at(before, 40), 3u * 32000);  // stale: the last update
    auto r = repair_wav_header(path);
    ASSERT_TRUE(r.ok()) << r.error().full();
    // How much of the last three blocks arrived depends on the writer's buffer, so the file's own
    // size sets the expected duration; on_disk / 2 drops a lone odd byte.
    uint64_t on_disk = before.size() - kHeaderSize;
    EXPECT_GT(on_disk, 3u * 32000);
    EXPECT_DOUBLE_EQ(r->duration_sec, static_cast<double>(on_disk / 2) / 16000.0);
    EXPECT_EQ(run_command("soxi -s '" + path.string() + "'").out, std::to_string(on_disk / 2) + "\n");
}

TEST(WavParse, ReadsFilesMadeBySoxAndEspeak) {
    AudioTempDir dir;
    struct Case {
        const char* what;
        std::string make;
        uint16_t tag, channels, bits;
        uint32_t rate;
        // espeak-ng writes to a stream before it knows the length, so its header declares more
        // data than follows.
        bool stream_header;
    };
    // The extensible header has a tag of its own, and the parser is expected to report the format
    // within, 1 for PCM; 3 is floating point.
    std::vector<Case> cases = {
        {"48k mono 16", "sox -n -r 48000 -c 1 -b 16 OUT synth 0.5 sine 440", 1, 1, 16, 48000, false},
        {"44.1k mono 16", "sox -n -r 44100 -c 1 -b 16 OUT synth 0.5 sine 440", 1, 1, 16, 44100, false},
        {"48k mono 24 extensible", "sox -n -r 48000 -c 1 -b 24 OUT synth 0.5 sine 440", 1, 1, 24, 48000, false},
        {"48k stereo 16", "sox -n -r 48000 -c 2 -b 16 OUT synth 0.5 sine 440", 1, 2, 16, 48000, false},
        {"48k float", "sox -n -r 48000 -c 1 -e floating-point -b 32 OUT synth 0.5 sine 440", 3, 1, 32, 48000, false},
        {"espeak stream", "espeak-ng --stdout 'hallo allemaal' > OUT", 1, 1, 16, 22050, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir / "f.wav";
        std::string cmd = c.make;
        cmd.replace(cmd.find("OUT"), 3, "'" + path.string() + "'");
        ASSERT_EQ(run_command(cmd).status, 0);
        auto bytes = slurp(path);
        auto info = parse_wav(bytes);
        ASSERT_TRUE(info.ok()) << info.error().full();
        EXPECT_EQ(info->format_tag, c.tag);
        EXPECT_EQ(info->channels, c.channels);
        EXPECT_EQ(info->bits_per_sample, c.bits);
        EXPECT_EQ(info->sample_rate, c.rate);
        // data_available is what the file really holds, up to its end; data_declared keeps the
        // header's claim, so a reader has to use the former as its bound.
        EXPECT_EQ(info->data_offset + info->data_available, bytes.size());
        if (c.stream_header)
            EXPECT_GT(info->data_declared, info->data_available);
        else
            EXPECT_EQ(info->data_declared, info->data_available);
    }
}

TEST(WavParse, RefusesWhatIsNoWav) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    auto h = canonical_header(0);
    std::string hdr(reinterpret_cast<const char*>(h.data()), h.size());
    // The cuts follow the layout: 12 bytes end after "WAVE", 24 leave 4 of the 16 fmt bytes, and
    // 36 hold the whole fmt chunk but no data chunk.
    std::vector<Case> cases = {
        {"", "geen RIFF/WAVE-bestand"},
        {"ID3 not a wave file at all", "geen RIFF/WAVE-bestand"},
        {hdr.substr(0, 12), "fmt-blok ontbreekt of is te kort"},
        {hdr.substr(0, 36), "data-blok ontbreekt"},
        {hdr.substr(0, 24), "fmt-blok ontbreekt of is te kort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = parse_wav(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
}

TEST(WavParse, SkipsUnknownChunksIncludingOddSizedOnes) {
    auto h = canonical_header(4);
    // The RIFF size still says 40 while the finished string has 60 bytes; the data chunk starts at
    // 48, so the parser has to go by the bytes present.
    std::string b(reinterpret_cast<const char*>(h.data()), 36);  // up to "data"
    // The literal is split because a \x escape swallows all hex digits that follow, and a, b and c
    // are such digits. The explicit 12 keeps the NUL bytes. If the pad byte were not skipped, the
    // next chunk name would be read one byte early and "data" missed.
    b += std::string(
        "LIST\x03\x00\x00\x00"
        "abc"
        "\x00",
        12);  // odd size, padded
    b += std::string("data\x04\x00\x00\x00\x01\x00\xff\x7f", 12);
    auto r = parse_wav(b);
    ASSERT_TRUE(r.ok()) << r.error().full();
    auto s = read_i16_samples(b, *r);
    EXPECT_EQ(s, (std::vector<int16_t>{1, 32767}));
}

}  // namespace
}  // namespace morquel::wav
