/*
 * Turns a WAV held in memory into a 16 kHz one in a single pass: the header is parsed, samples are
 * gathered block by block, and each full block goes through one shared resampler onto the output
 * string. A file that needs no conversion gives an empty optional, which is a success and not an
 * error, so callers must tell the two apart.
 */
#include "audio/upload_resample.hpp"

#include <cstring>

#include "audio/wav.hpp"

namespace morquel::audio {

void write_wav_samples(std::string& out, std::vector<float>& block, LinearResampler& resampler) {
    auto resampled = resampler.process(block);
    for (float x : resampled) {
        auto u = static_cast<uint16_t>(f32_to_i16(x));
        out.push_back(static_cast<char>(u & 0xff));
        out.push_back(static_cast<char>(u >> 8));
    }
    block.clear();
}

bool needs_upload_downsample(const wav::WavInfo& info) {
    return info.channels == 1 && info.bits_per_sample == 16 && info.is_integer_pcm() &&
           info.sample_rate > wav::kSampleRate;
}

Result<std::optional<std::string>> downsample_wav_16k(std::string_view bytes) {
    auto parsed = wav::parse_wav(bytes);
    if (!parsed.ok()) return std::move(parsed).error().context("WAV lezen");
    const auto& info = *parsed;
    if (!needs_upload_downsample(info)) return std::optional<std::string>{};

    // The header goes in front once the size is known.
    std::string out(wav::kHeaderSize, '\0');
    // The step is source rate over target rate: 48000 Hz gives 3.0 input samples per output
    // sample. One resampler serves all blocks, so a block border does not start it afresh.
    LinearResampler resampler{static_cast<double>(info.sample_rate) / wav::kSampleRate, 0.0, 0.0f};
    std::vector<float> block;
    block.reserve(kUploadBlock);
    // As many samples as announced; a data chunk cut short ends the reading.
    uint64_t announced = info.data_declared / 2;
    uint64_t present = info.data_available / 2;
    uint64_t n = std::min(announced, present);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + info.data_offset;
    for (uint64_t i = 0; i < n; ++i) {
        int16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        block.push_back(static_cast<float>(x) / 32767.0f);
        if (block.size() == kUploadBlock) write_wav_samples(out, block, resampler);
    }
    // The rest that filled no whole block: 100000 samples leave 4000 after two blocks of 48000.
    write_wav_samples(out, block, resampler);
    auto header = wav::canonical_header(out.size() - wav::kHeaderSize);
    std::memcpy(out.data(), header.data(), header.size());
    return std::optional<std::string>(std::move(out));
}

}  // namespace morquel::audio
