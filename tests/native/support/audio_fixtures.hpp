#pragma once
// Shared helpers of the audio tests: a private temporary folder and running a
// real tool (sox, espeak-ng, pactl) with its output captured.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"  // slurp, which the audio tests read tracks with

namespace morquel::test {

class AudioTempDir {
public:
    AudioTempDir();
    ~AudioTempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;  // stdout
};
// Runs `command` through /bin/sh; stderr is passed through.
CommandResult run_command(const std::string& command);

// The samples of a track's WAV file, which must be 16 kHz mono; empty, with a
// failed expectation, when it cannot be read.
std::vector<int16_t> read_track_samples(const std::filesystem::path& p);

}  // namespace morquel::test
