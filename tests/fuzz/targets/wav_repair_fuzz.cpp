// A track file left behind by a crash, repaired in place as recovery does:
// the file keeps its length and every byte but the two size fields, which
// then tell the file's real length; a second repair changes nothing. The
// general WAV reader never points outside the bytes it was given.
#include <cstring>

#include "audio/wav.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    if (auto info = wav::parse_wav(input)) {
        MQ_FUZZ_CHECK(info->data_offset <= input.size());
        MQ_FUZZ_CHECK(info->data_available <= input.size() - info->data_offset);
        MQ_FUZZ_CHECK(info->data_available <= info->data_declared);
        MQ_FUZZ_CHECK(info->is_integer_pcm() || info->is_float());
        MQ_FUZZ_CHECK(wav::read_i16_samples(input, *info).size() == info->data_available / 2);
    }

    const auto path = fuzz::put_scratch_file("mic.wav", input);
    auto repaired = wav::repair_wav_header(path);
    const std::string after = fuzz::read_whole(path);
    MQ_FUZZ_CHECK(after.size() == input.size());
    if (!repaired) {
        MQ_FUZZ_CHECK(after == input);
        MQ_FUZZ_CHECK(input.size() < wav::kHeaderSize);
        return 0;
    }
    MQ_FUZZ_CHECK(input.size() >= wav::kHeaderSize);
    MQ_FUZZ_CHECK(repaired->file_len == input.size());
    MQ_FUZZ_CHECK(!repaired->has_audio || repaired->usable_format);
    MQ_FUZZ_CHECK(repaired->duration_sec >= 0.0);
    for (size_t i = 0; i < input.size(); ++i) {
        const bool size_field = (i >= 4 && i < 8) || (i >= 40 && i < 44);
        if (!size_field || !repaired->usable_format) MQ_FUZZ_CHECK(after[i] == input[i]);
    }
    if (repaired->usable_format) {
        MQ_FUZZ_CHECK(u32_at(after, 4) == static_cast<uint32_t>(input.size() - 8));
        MQ_FUZZ_CHECK(u32_at(after, 40) == static_cast<uint32_t>(input.size() - wav::kHeaderSize));
    }
    auto again = wav::repair_wav_header(path);
    MQ_FUZZ_CHECK(again.ok());
    MQ_FUZZ_CHECK(fuzz::read_whole(path) == after);
    MQ_FUZZ_CHECK(again->duration_sec == repaired->duration_sec);
    return 0;
}
