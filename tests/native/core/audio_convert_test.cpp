/*
 * Follows captured sound from raw device bytes to 16-bit samples: samples become floats, channels
 * are averaged, the resampler changes the rate, and the result is clamped and cut to int16. The
 * steps are tested alone first and then together through CaptureConverter. Its resampler carries a
 * position and the last sample from one buffer to the next, so several tests feed one object a row
 * of blocks and check that state in between. The last tests cover the texts for audio errors and
 * the matching of microphone names.
 */
#include "audio/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/source.hpp"

namespace morquel::audio {
namespace {

using platform::SampleFormat;

// Passes the address of a typed value as raw sample bytes, so T must be the type that belongs to
// the format f.
template <class T>
float conv(SampleFormat f, T v) {
    return sample_to_f32(f, &v);
}

TEST(SampleConversion, EveryFormatScalesByAPowerOfTwo) {
    struct Case {
        const char* what;
        float got;
        float want;
    };
    // Signed values are divided by half their range; unsigned ones first have the midpoint taken
    // off, so u8 255 gives (255 - 128) / 128 = 0.9921875. The lowest value reaches -1 exactly,
    // while the highest integer value stays just below 1. Dividing by a power of two is exact for
    // these values, which is why plain equality can be used.
    const Case cases[] = {
        {"i8 -128", conv<int8_t>(SampleFormat::I8, -128), -1.0f},
        {"i8 64", conv<int8_t>(SampleFormat::I8, 64), 0.5f},
        {"i8 127", conv<int8_t>(SampleFormat::I8, 127), 127.0f / 128.0f},
        {"i16 -32768", conv<int16_t>(SampleFormat::I16, -32768), -1.0f},
        {"i16 16384", conv<int16_t>(SampleFormat::I16, 16384), 0.5f},
        {"i16 32767", conv<int16_t>(SampleFormat::I16, 32767), 32767.0f / 32768.0f},
        {"i32 min", conv<int32_t>(SampleFormat::I32, std::numeric_limits<int32_t>::min()), -1.0f},
        {"i32 2^30", conv<int32_t>(SampleFormat::I32, 1 << 30), 0.5f},
        {"i64 min", conv<int64_t>(SampleFormat::I64, std::numeric_limits<int64_t>::min()), -1.0f},
        {"i64 2^62", conv<int64_t>(SampleFormat::I64, int64_t{1} << 62), 0.5f},
        {"u8 128", conv<uint8_t>(SampleFormat::U8, 128), 0.0f},
        {"u8 0", conv<uint8_t>(SampleFormat::U8, 0), -1.0f},
        {"u8 255", conv<uint8_t>(SampleFormat::U8, 255), 0.9921875f},
        {"u16 32768", conv<uint16_t>(SampleFormat::U16, 32768), 0.0f},
        {"u16 0", conv<uint16_t>(SampleFormat::U16, 0), -1.0f},
        {"u32 2^31", conv<uint32_t>(SampleFormat::U32, 2147483648u), 0.0f},
        {"u32 0", conv<uint32_t>(SampleFormat::U32, 0), -1.0f},
        {"u32 3*2^30", conv<uint32_t>(SampleFormat::U32, 3221225472u), 0.5f},
        {"u64 2^63", conv<uint64_t>(SampleFormat::U64, uint64_t{1} << 63), 0.0f},
        {"u64 0", conv<uint64_t>(SampleFormat::U64, 0), -1.0f},
        {"f32 as is", conv<float>(SampleFormat::F32, 1.5f), 1.5f},
        {"f64 rounded", conv<double>(SampleFormat::F64, 0.1), 0.1f},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SampleConversion, FloatTo16BitClampsScalesAndTruncates) {
    struct Case {
        float in;
        int16_t out;
    };
    // Clamps to -1..1, multiplies by 32767 and drops the fraction towards zero: 0.5 gives 16383.5
    // and so 16383, and 0.99999 gives 32766. Because the clamp comes first, -32768 does not come
    // out, not even for -32768/32767. NaN becomes 0.
    const Case cases[] = {{1.0f, 32767},
                          {-1.0f, -32767},
                          {1.5f, 32767},
                          {-1.5f, -32767},
                          {0.99999f, 32766},
                          {0.0f, 0},
                          {-0.00001f, 0},
                          {0.5f, 16383},
                          {std::nanf(""), 0},
                          {std::numeric_limits<float>::infinity(), 32767},
                          {-32768.0f / 32767.0f, -32767}};
    for (const auto& c : cases) EXPECT_EQ(f32_to_i16(c.in), c.out) << c.in;
    std::vector<float> in = {1.0f, -1.0f, 0.5f};
    EXPECT_EQ(f32_to_i16_samples(in), (std::vector<int16_t>{32767, -32767, 16383}));
}

TEST(LinearResampler, RatioOneDelaysEachBlockByOneSample) {
    // The fields are the ratio, the position and the last sample, in that order. Output stops
    // before the last index, since a point there would need the next sample. Of {1, 2, 3},
    // positions 0 and 1 come out; position 2 is then moved back by the block length to -1, which
    // stands for the held sample 3.
    LinearResampler r{1.0, 0.0, 0.0f};
    EXPECT_EQ(r.process(std::vector<float>{1, 2, 3}), (std::vector<float>{1, 2}));
    EXPECT_DOUBLE_EQ(r.position, -1.0);
    // The held-back last sample comes out first in the next block.
    EXPECT_EQ(r.process(std::vector<float>{4, 5}), (std::vector<float>{3, 4}));
    EXPECT_EQ(r.last, 5.0f);
}

TEST(LinearResampler, EmptyInputLeavesTheStateAlone) {
    LinearResampler r{3.0, -0.5, 0.25f};
    EXPECT_TRUE(r.process(std::vector<float>{}).empty());
    EXPECT_DOUBLE_EQ(r.position, -0.5);
    EXPECT_EQ(r.last, 0.25f);
}

// A ramp is reproduced exactly by linear interpolation at every output
// position, however the input is cut into blocks.
TEST(LinearResampler, RampComesOutExactAcrossBlockBorders) {
    struct Case {
        double ratio;
        std::vector<size_t> blocks;
    };
    // The ratio is the number of input samples per output sample: 3.0 is 48000 to 16000 and
    // 2.75625 is 44100 to 16000. Blocks of one sample make the position cross a border without any
    // other sample to lean on.
    const Case cases[] = {
        {3.0, {480, 480, 480}}, {2.75625, {441, 1000, 7, 1}}, {0.5, {5, 3, 8}}, {1.5, {1, 1, 1, 1, 10}}};
    for (const auto& c : cases) {
        LinearResampler r{c.ratio, 0.0, 0.0f};
        std::vector<float> out;
        // Counts the samples of earlier blocks, so the ramp runs on over the borders and a lost or
        // repeated sample shows as a step.
        size_t base = 0;
        for (size_t n : c.blocks) {
            std::vector<float> in(n);
            for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(base + i) / 4096.0f;
            auto o = r.process(in);
            out.insert(out.end(), o.begin(), o.end());
            base += n;
        }
        // Positions 0, ratio, 2·ratio, … strictly below the last index.
        size_t expected = 0;
        while (static_cast<double>(expected) * c.ratio < static_cast<double>(base - 1)) ++expected;
        // Ratio 0.5 with blocks of 5, 3 and 8 has 16 samples and last index 15, so positions 0 to
        // 14.5 give 30 outputs. Cutting the input differently must not change that number.
        ASSERT_EQ(out.size(), expected) << c.ratio;
        for (size_t k = 0; k < out.size(); ++k) {
            double pos = static_cast<double>(k) * c.ratio;
            EXPECT_NEAR(out[k], pos / 4096.0, 1e-6) << "ratio " << c.ratio << " k " << k;
        }
    }
}

TEST(CaptureConverter, StereoFloat48kGivesOneBlockOfMeansPerBuffer) {
    CaptureConverter cv;
    cv.format = SampleFormat::F32;
    cv.channels = 2;
    cv.resampler.ratio = 3.0;
    std::vector<int16_t> out;
    for (int buffer = 0; buffer < 3; ++buffer) {
        std::vector<float> frames(2 * 480);
        // The mean of 0.25 and -0.75 is -0.25; taking one channel or the plain sum would give
        // another value.
        for (size_t i = 0; i < 480; ++i) {
            frames[2 * i] = 0.25f;       // left
            frames[2 * i + 1] = -0.75f;  // right
        }
        cv.convert(frames.data(), frames.size() * sizeof(float), out);
        ASSERT_EQ(out.size(), 160u);
        for (auto s : out) EXPECT_EQ(s, f32_to_i16(-0.25f));
        // The 160 outputs lie at 0, 3, up to 477. The next position, 480, minus the 480 samples of
        // the buffer is exactly 0, so each buffer starts afresh and gives the same number. convert
        // also replaces the contents of out, as the unchanged size shows.
        EXPECT_DOUBLE_EQ(cv.resampler.position, 0.0);
    }
}

TEST(CaptureConverter, ShortLastGroupAndPartialSampleBytes) {
    CaptureConverter cv;
    cv.format = SampleFormat::I16;
    cv.channels = 2;
    cv.resampler.ratio = 1.0;
    // 5 samples and a stray byte: groups (a,b) (c,d) (e); the byte is no sample.
    std::vector<int16_t> in = {16384, 0, -16384, -16384, 8192};
    std::string bytes(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    bytes.push_back('\x7f');
    std::vector<int16_t> out;
    cv.convert(bytes.data(), bytes.size(), out);
    // Ratio 1 holds the last mean back for the next buffer.
    EXPECT_EQ(out, (std::vector<int16_t>{f32_to_i16(0.25f), f32_to_i16(-0.5f)}));
    EXPECT_EQ(cv.resampler.last, 0.25f);
    cv.convert(bytes.data(), 1, out);  // less than one sample: nothing, state kept
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(cv.resampler.last, 0.25f);
}

TEST(AudioErrorMessage, KnownCausesGetAFriendlyTextFirst) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A known cause is recognised by its code, its constant name or a phrase within a longer
    // message. The original text follows in brackets so that no detail is lost, and a text that is
    // not recognised is returned unchanged.
    const Case cases[] = {
        {"code 0x8889000A", "het audioapparaat is exclusief in gebruik door een ander programma (code 0x8889000A)"},
        {"AUDCLNT_E_DEVICE_IN_USE",
         "het audioapparaat is exclusief in gebruik door een ander programma (AUDCLNT_E_DEVICE_IN_USE)"},
        {"The requested device is not available",
         "het audioapparaat is losgekoppeld of niet meer beschikbaar (The requested device is not available)"},
        {"Access is denied.",
         "het systeem geeft Morquel geen toegang tot de microfoon (Instellingen › Geluid › Invoer) (Access is "
         "denied.)"},
        {"pa_stream_connect_record: Access denied",
         "het systeem geeft Morquel geen toegang tot de microfoon (Instellingen › Geluid › Invoer) "
         "(pa_stream_connect_record: Access denied)"},
        {"Connection refused", "Connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_error_message(c.in), c.out);
}

TEST(DeviceName, PrefixesAndCaseAndSeparators) {
    struct Case {
        const char* label;
        const char* wanted;
    };
    // A known first word is removed only when " - " follows it, whatever its case; the rest is
    // trimmed and put in lower case. "STANDAARD -  Headset " thus becomes "headset", while
    // "Standaard -Headset" keeps its first word.
    const Case cases[] = {
        {"  Headset Microfoon ", "headset microfoon"},
        {"Standaard - Headset", "headset"},
        {"STANDAARD -  Headset ", "headset"},
        {"default - USB Mic", "usb mic"},
        {"Communicatie - Jabra", "jabra"},
        {"Studio - Mic", "studio - mic"},              // another first word: searched whole
        {"Standaard -Headset", "standaard -headset"},  // no separator
        {"Standaard-", "standaard-"},
        {"ÉCOUTEUR Ö", "écouteur ö"},  // Unicode lower case
        {"\u00a0Mic\u3000", "mic"},    // Unicode blanks trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(wanted_device_name(c.label), c.wanted) << c.label;

    std::vector<platform::InputDevice> devices = {
        {"a", "Monitor of Null Output"}, {"b", " Testmicrofoon "}, {"c", "testmicrofoon"}};
    // Device names are trimmed and compared without regard to case as well, so both b and c fit.
    auto found = find_device(devices, wanted_device_name("Standaard - TESTMICROFOON"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "b");  // the first in list order
    // The whole name has to match; being a part of "Monitor of Null Output" is not enough.
    EXPECT_FALSE(find_device(devices, "null output"));
}

}  // namespace
}  // namespace morquel::audio
