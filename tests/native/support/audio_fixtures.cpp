/*
 * Helpers for audio tests: a temporary folder that lives as long as its object, a shell command
 * with its output and exit code, and a reader that checks a track is 16 kHz mono before returning
 * its samples.
 */
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "audio/wav.hpp"

namespace morquel::test {

AudioTempDir::AudioTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morquel-audio-XXXXXX").string();
    // Replaces the X's in tmpl in place, so path_ is the folder really made.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

AudioTempDir::~AudioTempDir() {
    // Passing an error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    // A command killed by a signal has no exit code, so status keeps its initial value.
    if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

std::vector<int16_t> read_track_samples(const std::filesystem::path& p) {
    auto bytes = slurp(p);
    auto info = wav::parse_wav(bytes);
    EXPECT_TRUE(info.ok()) << p;
    if (!info.ok()) return {};
    EXPECT_EQ(info->channels, 1) << p;
    EXPECT_EQ(info->sample_rate, 16000u) << p;
    return wav::read_i16_samples(bytes, *info);
}

}  // namespace morquel::test
