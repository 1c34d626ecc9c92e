/*
 * Feeds downsample_wav_16k with files from sox and espeak-ng and with hand-made headers, and
 * compares what comes back sample by sample or by length. Three outcomes are kept apart
 * throughout: an error for input that is not WAV, an empty optional for a WAV that is to be left
 * as it is, and new WAV bytes at 16 kHz. That is why the tests check ok() first, then has_value(),
 * and only then read samples. The expected values follow from stepping through the source by rate
 * / 16000 with linear interpolation.
 */
#include "audio/upload_resample.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "audio/wav.hpp"
#include "support/audio_fixtures.hpp"

namespace morquel::audio {
namespace {

using test::AudioTempDir;
using test::run_command;
using test::slurp;

// The command must contain OUT, which is replaced by the quoted path; without it find gives npos
// and replace throws. Each call overwrites the same in.wav, so the bytes are returned and not the
// path.
std::string sox_file(const AudioTempDir& dir, const std::string& args) {
    auto path = dir / "in.wav";
    std::string cmd = args;
    cmd.replace(cmd.find("OUT"), 3, "'" + path.string() + "'");
    EXPECT_EQ(run_command(cmd).status, 0) << cmd;
    return slurp(path);
}

// Gives an empty list when parsing fails, so the caller's size check fails instead of the test
// reading through an error.
std::vector<int16_t> samples_of(const std::string& bytes) {
    auto info = wav::parse_wav(bytes);
    EXPECT_TRUE(info.ok());
    return info.ok() ? wav::read_i16_samples(bytes, *info) : std::vector<int16_t>{};
}

// A mono 16-bit file at any rate (the canonical header with the rate changed).
std::string mono16(uint32_t rate, const std::vector<int16_t>& s) {
    // Offset 24 holds the sample rate and offset 28 the bytes per second, which must agree with
    // it: 48000 Hz at two bytes per sample is 96000. The raw copy relies on a little-endian
    // machine, as WAV stores its numbers that way.
    std::string b = wav::wav_bytes_16k(s);
    std::memcpy(b.data() + 24, &rate, 4);
    uint32_t bps = rate * 2;
    std::memcpy(b.data() + 28, &bps, 4);
    return b;
}

TEST(UploadResample, OnlyMono16BitIntegerAbove16kIsConverted) {
    AudioTempDir dir;
    struct Case {
        const char* what;
        std::string make;
    };
    const Case none[] = {
        {"16 kHz mono 16", "sox -n -r 16000 -c 1 -b 16 OUT synth 0.5 sine 440"},
        {"48 kHz stereo 16", "sox -n -r 48000 -c 2 -b 16 OUT synth 0.5 sine 440"},
        {"48 kHz mono 24 extensible", "sox -n -r 48000 -c 1 -b 24 OUT synth 0.5 sine 440"},
        {"48 kHz mono 8", "sox -n -r 48000 -c 1 -b 8 OUT synth 0.5 sine 440"},
        {"48 kHz float", "sox -n -r 48000 -c 1 -e floating-point -b 32 OUT synth 0.5 sine 440"},
        {"8 kHz mono 16", "sox -n -r 8000 -c 1 -b 16 OUT synth 0.5 sine 440"},
    };
    // Success without a value means that the upload is to be used unchanged. This covers 8 kHz
    // too: a lower rate is not raised.
    for (const auto& c : none) {
        auto r = downsample_wav_16k(sox_file(dir, c.make));
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().full();
        EXPECT_FALSE(r->has_value()) << c.what;
    }
    // One hertz above the limit is already converted, which pins the comparison at "greater than
    // 16000".
    auto r = downsample_wav_16k(mono16(16001, std::vector<int16_t>(100, 7)));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->has_value());
}

TEST(UploadResample, FortyEightKilohertzBecomesEveryThirdSample) {
    AudioTempDir dir;
    auto in = sox_file(dir, "sox -n -r 48000 -c 1 -b 16 OUT synth 2 sine 300");
    auto src = samples_of(in);
    ASSERT_EQ(src.size(), 96000u);
    auto r = downsample_wav_16k(in);
    ASSERT_TRUE(r.ok() && r->has_value());
    auto out = samples_of(**r);
    ASSERT_EQ(out.size(), 32000u);
    // The step is 48000 / 16000 = 3, so each position falls exactly on a source sample and nothing
    // is interpolated. The source still goes through the same float conversion and back, so that
    // both sides round alike.
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], f32_to_i16(src[3 * k] / 32767.0f)) << k;
    // The result is the recorder's own layout, which sox reads as such.
    auto path = dir / "out.wav";
    {
        std::ofstream f(path, std::ios::binary);
        f.write((*r)->data(), static_cast<std::streamsize>((*r)->size()));
    }
    EXPECT_EQ(run_command("soxi -r '" + path.string() + "'").out, "16000\n");
    EXPECT_EQ(run_command("soxi -s '" + path.string() + "'").out, "32000\n");
    auto canonical = wav::canonical_header(32000 * 2);
    EXPECT_EQ(std::memcmp((*r)->data(), canonical.data(), canonical.size()), 0);
}

// 44.1 kHz, a length that is no multiple of the 48000-sample block: the last
// partial block is converted too, one output for each position below N − 1.
TEST(UploadResample, PartialLastBlockAndAnUnevenRatio) {
    AudioTempDir dir;
    // 2.1 seconds is 92610 samples: one full block of 48000 and a partial one of 44610.
    auto in = sox_file(dir, "sox -n -r 44100 -c 1 -b 16 OUT synth 2.1 sine 200");
    auto src = samples_of(in);
    ASSERT_GT(src.size(), 48000u * 1);
    ASSERT_NE(src.size() % 48000, 0u);
    const double last = static_cast<double>(src.size() - 1);
    auto r = downsample_wav_16k(in);
    ASSERT_TRUE(r.ok() && r->has_value());
    auto out = samples_of(**r);
    // The step is 44100 / 16000 = 2.75625. With 92610 samples the last index is 92609; position
    // 33599 × 2.75625 ≈ 92607.2 lies below it and 33600 × 2.75625 = 92610 does not, so 33600
    // outputs are expected.
    size_t expected = 0;
    while (static_cast<double>(expected) * 2.75625 < last) ++expected;
    EXPECT_EQ(out.size(), expected);
    // The same as one resampler over the whole file: the block border leaves
    // no trace beyond the rounding of the carried position (one step at most).
    LinearResampler whole{2.75625, 0.0, 0.0f};
    std::vector<float> all;
    for (auto s : src) all.push_back(s / 32767.0f);
    auto want = f32_to_i16_samples(whole.process(all));
    ASSERT_EQ(out.size(), want.size());
    for (size_t k = 0; k < out.size(); ++k) ASSERT_LE(std::abs(out[k] - want[k]), 1) << k;
}

TEST(UploadResample, EspeakStreamHeaderIsReadUpToTheBytesPresent) {
    AudioTempDir dir;
    auto path = dir / "espeak.wav";
    ASSERT_EQ(run_command("espeak-ng --stdout 'de opname wordt verstuurd' > '" + path.string() + "'").status, 0);
    auto in = slurp(path);
    auto info = wav::parse_wav(in);
    ASSERT_TRUE(info.ok());
    // This is the situation under test: a program writing to a stream cannot go back to fill in
    // the length, so the header promises more than there is. Without this check the test could
    // pass on an ordinary file.
    ASSERT_GT(info->data_declared, info->data_available);  // announced far beyond the end
    auto r = downsample_wav_16k(in);
    ASSERT_TRUE(r.ok() && r->has_value());
    double seconds_in = static_cast<double>(info->data_available / 2) / info->sample_rate;
    double seconds_out = static_cast<double>(samples_of(**r).size()) / 16000.0;
    // The tolerance of a millisecond is 16 output samples. Trusting the declared length would miss
    // it by far.
    EXPECT_NEAR(seconds_out, seconds_in, 0.001);
}

TEST(UploadResample, ExtremesAndNonWav) {
    auto r = downsample_wav_16k(mono16(32000, {32767, 32767, -32768, -32768, 0, 0}));
    ASSERT_TRUE(r.ok() && r->has_value());
    // The step is 2, so positions 0, 2 and 4 are taken and 6 is past the end. The sample -32768
    // comes out as -32767, because full scale is 32767 on both sides.
    EXPECT_EQ(samples_of(**r), (std::vector<int16_t>{32767, -32767, 0}));

    auto bad = downsample_wav_16k("dit is geen geluid");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().full(), "WAV lezen: geen RIFF/WAVE-bestand");
}

}  // namespace
}  // namespace morquel::audio
