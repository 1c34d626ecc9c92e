#pragma once
// A private PulseAudio daemon for one test: no D-Bus, its own socket, only the
// native protocol (anonymous), a null sink and a pipe source fed by the test
// ("Testmicrofoon", s16le 16 kHz mono, the default source). PULSE_SERVER points
// at it while it runs; it is stopped by its process id.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_fixtures.hpp"

namespace morquel::test {

inline constexpr const char* kTestMicName = "Testmicrofoon";
inline constexpr const char* kMonitorName = "Monitor of Null Output";

class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    bool ok() const { return ok_; }
    std::string server() const { return "unix:" + (dir_ / "native").string(); }
    std::filesystem::path fifo() const { return dir_ / "mic.fifo"; }

    // pactl against this daemon; returns its stdout (trimmed), status in *status.
    std::string pactl(const std::string& args, int* status = nullptr);
    // The pipe source comes and goes by loading and unloading its module.
    bool load_mic();
    bool unload_mic();
    void mute_mic(bool muted);
    // Stops (SIGSTOP) or continues the daemon: a server that hangs with its
    // sockets open.
    void freeze(bool frozen);
    // A second pipe source of another format; answers its fifo (empty on failure).
    std::filesystem::path load_pipe(const std::string& name, const std::string& description, const std::string& format,
                                    unsigned rate, unsigned channels);

private:
    AudioTempDir tmp_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string mic_module_;
    bool ok_ = false;
};

// Writes samples into the pipe source in 20 ms pieces (640 bytes), paced by
// the clock, as a microphone would deliver them.
class PipeFeeder {
public:
    PipeFeeder(const std::filesystem::path& fifo, std::vector<int16_t> samples, bool loop = false);
    // Raw bytes, `piece` bytes every 20 ms.
    PipeFeeder(const std::filesystem::path& fifo, std::string bytes, size_t piece, bool loop = false);
    ~PipeFeeder();
    void stop();
    size_t fed_bytes() const { return fed_.load(); }
    bool finished() const { return done_.load(); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<size_t> fed_{0};
};

// Dutch speech from espeak-ng, made 16 kHz mono s16 by sox (cached per process).
const std::vector<int16_t>& speech_16k();

}  // namespace morquel::test
