/*
 * Turns the raw bytes of a capture buffer into mono 16-bit samples, and rewrites audio error texts
 * for display. Data runs through CaptureConverter::convert in a fixed order: bytes to float,
 * channels to their mean, resampling, then f32_to_i16. The resampler carries its position and last
 * sample into the next buffer, so one converter has to see the buffers of one stream in order.
 */
#include "audio/convert.hpp"

#include <cmath>
#include <cstring>

#include "lib/base/ascii.hpp"
#include "platform/system_texts.hpp"

namespace morquel::audio {

using platform::SampleFormat;

// Steps the read position p by ratio and interpolates between samples i and i + 1. When i + 1 lies
// in the next block, that output is left for the next call, with last as its left neighbour. With
// ratio 3 and 4 samples from position 0, the block gives input[0]; p = 3 stops the loop, position
// becomes -1, and the next block begins with last itself.
void LinearResampler::process(std::span<const float> input, std::vector<float>& output) {
    output.clear();
    const size_t n = input.size();
    if (n == 0) return;
    const auto nf = static_cast<double>(n);
    double p = position;
    while (nf > p) {
        // floor() without the library call (p lies within [-1, n)).
        auto i = static_cast<long long>(p);
        // The cast truncates toward zero: -0.5 becomes 0, and this step makes it -1 so that last
        // is used.
        if (static_cast<double>(i) > p) --i;
        const auto fl = static_cast<double>(i);
        const float a = i >= 0 ? input[static_cast<size_t>(i)] : last;
        if (i + 1 >= static_cast<long long>(n)) break;
        const float b = i + 1 < 0 ? last : input[static_cast<size_t>(i + 1)];
        const auto frac = static_cast<float>(p - fl);
        output.push_back((b - a) * frac + a);
        p += ratio;
    }
    position = p - nf;
    last = input[n - 1];
}

int16_t f32_to_i16(float x) {
    // NaN fails both comparisons below, so without this line it would reach the integer cast,
    // where the result is undefined.
    if (std::isnan(x)) return 0;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    // Within [-32767, 32767] after clamping, so the cast truncates toward zero
    // without overflow.
    return static_cast<int16_t>(x * 32767.0f);
}

std::vector<int16_t> f32_to_i16_samples(std::span<const float> input) {
    std::vector<int16_t> out(input.size());
    for (size_t i = 0; i < input.size(); ++i) out[i] = f32_to_i16(input[i]);
    return out;
}

namespace {
template <class T>
T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

// Integers are divided by half their range, so the lowest value gives exactly -1. Unsigned formats
// are centred first: for U8, 0 gives -1, 128 gives 0 and 192 gives 0.5. Floating-point input is
// neither scaled nor clamped here.
float sample_to_f32(SampleFormat format, const void* p) {
    switch (format) {
        case SampleFormat::I8: return static_cast<float>(load<int8_t>(p)) / 128.0f;
        case SampleFormat::I16: return static_cast<float>(load<int16_t>(p)) / 32768.0f;
        case SampleFormat::I32: return static_cast<float>(static_cast<double>(load<int32_t>(p)) / 2147483648.0);
        case SampleFormat::I64:
            return static_cast<float>(static_cast<long double>(load<int64_t>(p)) / 9223372036854775808.0L);
        case SampleFormat::U8: return static_cast<float>(static_cast<int>(load<uint8_t>(p)) - 128) / 128.0f;
        case SampleFormat::U16: return static_cast<float>(static_cast<int>(load<uint16_t>(p)) - 32768) / 32768.0f;
        case SampleFormat::U32:
            return static_cast<float>(static_cast<double>(static_cast<int64_t>(load<uint32_t>(p)) - 2147483648LL) /
                                      2147483648.0);
        case SampleFormat::U64: {
            // x − 2^63 is the same bits with the top bit flipped, read signed.
            auto v = static_cast<int64_t>(load<uint64_t>(p) ^ (uint64_t{1} << 63));
            return static_cast<float>(static_cast<long double>(v) / 9223372036854775808.0L);
        }
        case SampleFormat::F32: return load<float>(p);
        case SampleFormat::F64: return static_cast<float>(load<double>(p));
    }
    return 0.0f;
}

void CaptureConverter::convert(const void* data, size_t bytes, std::vector<int16_t>& out) {
    out.clear();
    const size_t size = platform::sample_size(format);
    // Whole samples only: 7 bytes of a 2-byte format give 3, and the odd byte is dropped.
    const size_t count = bytes / size;
    if (count == 0) return;  // nothing, and the resampler state stays as it was
    scratch_.resize(count);
    const auto* b = static_cast<const unsigned char*>(data);
    switch (format) {
        // The formats capture streams deliver, without a switch per sample.
        case SampleFormat::F32: std::memcpy(scratch_.data(), b, count * sizeof(float)); break;
        case SampleFormat::I16:
            for (size_t i = 0; i < count; ++i) scratch_[i] = static_cast<float>(load<int16_t>(b + i * size)) / 32768.0f;
            break;
        default:
            for (size_t i = 0; i < count; ++i) scratch_[i] = sample_to_f32(format, b + i * size);
    }
    std::span<const float> mono = scratch_;
    if (channels >= 2) {
        // Rounds up so a short last group gets its own slot: 5 samples in 2 channels make 3 means,
        // the last from one sample.
        mono_.resize((count + channels - 1) / channels);
        size_t o = 0;
        for (size_t i = 0; i < count; i += channels) {
            size_t g = std::min<size_t>(channels, count - i);
            float sum = 0.0f;
            for (size_t k = 0; k < g; ++k) sum += scratch_[i + k];
            mono_[o++] = sum / static_cast<float>(g);
        }
        mono = mono_;
    }
    // The input views scratch_ or mono_, never resampled_, because process clears its output
    // before it reads.
    resampler.process(mono, resampled_);
    out.resize(resampled_.size());
    for (size_t i = 0; i < resampled_.size(); ++i) out[i] = f32_to_i16(resampled_[i]);
}

std::string audio_error_message(std::string_view text) {
    // The search terms are lower case, so matching uses a lowered copy, while the answer quotes
    // the text unchanged.
    const std::string lower = ascii_lower(text);
    auto has = [&](const char* k) { return lower.find(k) != std::string::npos; };
    const char* friendly = nullptr;
    if (has("8889000a") || has("device_in_use"))
        friendly = "het audioapparaat is exclusief in gebruik door een ander programma";
    else if (has("88890004") || has("device_invalidated") || has("not available"))
        friendly = "het audioapparaat is losgekoppeld of niet meer beschikbaar";
    // PulseAudio says "Access denied" (pa_strerror of PA_ERR_ACCESS).
    else if (has("80070005") || has("access is denied") || has("access denied") || has("toegang geweigerd"))
        friendly = platform::kMicrophoneDeniedText;
    if (!friendly) return std::string(text);
    return std::string(friendly) + " (" + std::string(text) + ")";
}

}  // namespace morquel::audio
