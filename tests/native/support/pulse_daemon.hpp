#pragma once
// Private audio servers for one test, each with a null sink as the default
// output ("morquel_test_null") and a pipe source fed by the test as the
// default source ("Testmicrofoon", s16le 16 kHz mono), so the default source is
// never a monitor. PULSE_SERVER points at the server while it runs.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_fixtures.hpp"

namespace morquel::test {

inline constexpr const char* kTestMicName = "Testmicrofoon";
inline constexpr const char* kMonitorName = "Monitor of Null Output";

inline constexpr const char* kTestSinkName = "morquel_test_null";

// What the tests do with either server.
class AudioServer {
public:
    virtual ~AudioServer() = default;
    bool ok() const { return ok_; }
    virtual std::string server() const = 0;
    virtual std::filesystem::path fifo() const = 0;
    // pactl against this server; returns its stdout (trimmed), status in *status.
    std::string pactl(const std::string& args, int* status = nullptr);
    // Plays 16 kHz mono samples into a sink (empty: the default output) with
    // paplay; returns once they are played.
    bool play(const std::vector<int16_t>& samples, const std::string& sink = "");
    // A further null sink; answers its module index (empty on failure).
    std::string load_sink(const std::string& name);

protected:
    bool ok_ = false;
};

// A private PulseAudio daemon: no D-Bus, its own socket, only the native
// protocol (anonymous). Stopped by its process id.
class PulseDaemon : public AudioServer {
public:
    PulseDaemon();
    ~PulseDaemon() override;
    std::string server() const override { return "unix:" + (dir_ / "native").string(); }
    std::filesystem::path fifo() const override { return dir_ / "mic.fifo"; }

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
};

// PipeWire with WirePlumber and pipewire-pulse, as Debian 12 desktops run
// them, in a session of their own: a private D-Bus bus and XDG_RUNTIME_DIR.
// The same null sink and pipe microphone are made through pactl.
class PipewireSession : public AudioServer {
public:
    PipewireSession();
    ~PipewireSession() override;
    // Empty when the programs are there; else what is missing.
    const std::string& missing() const { return missing_; }
    std::string server() const override { return "unix:" + (dir_ / "run" / "pulse" / "native").string(); }
    std::filesystem::path fifo() const override { return dir_ / "mic.fifo"; }

private:
    AudioTempDir tmp_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string missing_;
};

// The two servers the computer-sound cases run on.
enum class ServerKind { Pulse, Pipewire };
// Starts one; null, with `skip` saying why, when it cannot run here. A
// PipeWire that is installed but does not come up is answered as it is (not
// ok), for the case to fail on.
std::unique_ptr<AudioServer> start_audio_server(ServerKind kind, std::string& skip);
// The server's part of a case's name.
inline const char* server_name(ServerKind kind) { return kind == ServerKind::Pulse ? "PulseAudio" : "PipeWire"; }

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

// Speech from espeak-ng, made 16 kHz mono s16 by sox.
std::vector<int16_t> espeak_16k(const std::string& text, const std::string& voice);
// Dutch speech of the near side (cached per process).
const std::vector<int16_t>& speech_16k();
// Other speech, in another voice: the far side of a call (cached per process).
const std::vector<int16_t>& far_speech_16k();

}  // namespace morquel::test
