#pragma once
// The recorder's one sample format is 16 kHz mono signed 16-bit. These turn
// whatever a device delivers into it: per-format scaling to float, channel
// averaging, linear resampling and the float-to-16-bit step. The upload's
// resampling of older tracks uses the same resampler and conversion, so both
// paths give identical samples.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.hpp"

namespace morquel::audio {

// Linear interpolation between neighbouring input samples, with the state
// carried from one block to the next so block borders leave no trace.
struct LinearResampler {
    double ratio = 1.0;     // input rate / output rate
    double position = 0.0;  // fractional read position into the next block
    float last = 0.0f;      // last input sample of the previous block

    void process(std::span<const float> input, std::vector<float>& output);
    std::vector<float> process(std::span<const float> input) {
        std::vector<float> out;
        process(input, out);
        return out;
    }
};

// Clamp to [-1, 1], times 32767, truncated toward zero; NaN gives 0.
std::vector<int16_t> f32_to_i16_samples(std::span<const float> input);
int16_t f32_to_i16(float x);

// One sample of `format` (native endian, at `p`) as a float, scaled by a power
// of two.
float sample_to_f32(platform::SampleFormat format, const void* p);

// Converts one hardware buffer: samples to float, groups of `channels` to their
// mean (a short last group over what it has), then resampled. `out` receives
// the 16-bit samples (possibly none).
struct CaptureConverter {
    platform::SampleFormat format = platform::SampleFormat::I16;
    uint16_t channels = 1;
    LinearResampler resampler;

    void convert(const void* data, size_t bytes, std::vector<int16_t>& out);

private:
    std::vector<float> scratch_, mono_, resampled_;
};

// The text shown to people for an audio-layer error text: known causes get a
// Dutch explanation in front of the original text in parentheses.
std::string audio_error_message(std::string_view text);

}  // namespace morquel::audio
