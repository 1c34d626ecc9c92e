#pragma once
// What every fuzz target shares: the input as text, a failed property reported
// the way libFuzzer keeps the input (an abort with the reason), and a private
// scratch folder for the readers that take a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morquel::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] void property_failed(const char* what, const char* file, int line);

#define MQ_FUZZ_CHECK(cond)                                                       \
    do {                                                                          \
        if (!(cond)) ::morquel::fuzz::property_failed(#cond, __FILE__, __LINE__); \
    } while (0)

// One folder per process under $TMPDIR, removed at exit.
const std::filesystem::path& scratch_dir();
// Replaces `name` in the scratch folder with these bytes.
std::filesystem::path put_scratch_file(const std::string& name, std::string_view bytes);
std::string read_whole(const std::filesystem::path& path);

}  // namespace morquel::fuzz
