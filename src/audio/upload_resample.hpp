#pragma once
// Before upload, a track recorded at a higher rate (by an older program
// version) is brought to the recorder's 16 kHz mono 16-bit with the same
// resampler and conversion the recorder uses, so every uploaded track matches.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/convert.hpp"
#include "audio/wav.hpp"
#include "lib/base/error.hpp"

namespace morquel::audio {

inline constexpr size_t kUploadBlock = 48000;  // samples: one second at 48 kHz

// Whether a track of this format is converted before upload: mono 16-bit
// integer PCM above 16 kHz.
bool needs_upload_downsample(const wav::WavInfo& info);

// None when no conversion is needed (anything but mono 16-bit integer PCM
// above 16 kHz); else the converted file. Errors: "WAV lezen" over the reader's.
Result<std::optional<std::string>> downsample_wav_16k(std::string_view wav_bytes);

// Resamples the block, converts it to 16-bit, appends it to `out` (little
// endian) and empties the block.
void write_wav_samples(std::string& out, std::vector<float>& block, LinearResampler& resampler);

}  // namespace morquel::audio
