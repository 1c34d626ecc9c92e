// Records through the real recorder from a private PulseAudio daemon, twice in
// one run: the microphone track alone (a virtual 48 kHz stereo float
// microphone), then both tracks with speech playing into the default output
// all along; and then the same two streams with parecord, the audio server's
// own recorder, as the reference. Prints what capture and the writers cost, as
// CPU per recorded hour and as a share of one core, per track and together,
// and the largest gap between two data callbacks. BENCH_SECONDS sets each
// run's length (default 60).
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/fake_desktop.hpp"
#include "support/forwarding_audio_host.hpp"
#include "support/pulse_daemon.hpp"

using namespace morquel;
using namespace std::chrono_literals;

namespace {

// Passes everything to the real host and notes when each data callback runs.
class TimingHost final : public test::ForwardingAudioHost {
public:
    using ForwardingAudioHost::ForwardingAudioHost;
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice& d,
                                                                      const platform::InputConfig& c,
                                                                      platform::DataCallback on_data,
                                                                      platform::ErrorCallback on_error) override {
        auto wrapped = [this, on_data = std::move(on_data)](const void* p, size_t n, platform::CaptureTime at) {
            auto now = std::chrono::steady_clock::now();
            auto last = last_.exchange(now.time_since_epoch().count());
            if (last != 0) {
                auto gap = now.time_since_epoch().count() - last;
                auto prev = max_gap_.load();
                while (gap > prev && !max_gap_.compare_exchange_weak(prev, gap)) {}
            }
            ++callbacks_;
            on_data(p, n, at);
        };
        return inner_.build_input_stream(d, c, std::move(wrapped), std::move(on_error));
    }
    bool captures_system_sound() const override { return inner_.captures_system_sound(); }
    Result<std::unique_ptr<platform::InputStream>> build_system_stream(uint32_t rate, platform::DataCallback on_data,
                                                                       platform::ErrorCallback on_error) override {
        return inner_.build_system_stream(rate, std::move(on_data), std::move(on_error));
    }
    double max_gap_ms() const { return static_cast<double>(max_gap_.load()) / 1e6; }
    long callbacks() const { return callbacks_.load(); }

private:
    std::atomic<long long> last_{0};
    std::atomic<long long> max_gap_{0};
    std::atomic<long> callbacks_{0};
};

// CPU seconds (user + system) that a /proc/<pid>[/task/<tid>]/stat line
// gives; 0 for a line that is not one.
double stat_cpu(const std::string& line) {
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds (user + system) of this process's threads, by thread name.
std::map<std::string, double> thread_cpu() {
    std::map<std::string, double> out;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(f, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        out[line.substr(open + 1, close - open - 1)] += stat_cpu(line);
    }
    ::closedir(d);
    return out;
}

// CPU seconds (user + system) of another process so far.
double process_cpu(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    return stat_cpu(line);
}

// parecord taking one stream into a WAV file, in the format the recorder asks
// the server for on that stream.
pid_t start_parecord(const std::string& device, const std::string& format, const std::string& rate,
                     const std::string& channels, const std::string& file) {
    std::vector<std::string> args = {"parecord",
                                     "--device=" + device,
                                     "--format=" + format,
                                     "--rate=" + rate,
                                     "--channels=" + channels,
                                     "--file-format=wav",
                                     file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "parecord", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// CPU seconds of parecord recording the microphone and the output's monitor
// for `seconds`.
std::optional<double> record_with_parecord(const std::filesystem::path& dir, double seconds) {
    const pid_t mic = start_parecord("bench_stereo", "float32le", "48000", "2", (dir / "parecord-mic.wav").string());
    const pid_t system = start_parecord(std::string(test::kTestSinkName) + ".monitor", "s16le", "16000", "1",
                                        (dir / "parecord-system.wav").string());
    if (mic < 0 || system < 0) {
        std::fprintf(stderr, "parecord could not be started\n");
        return std::nullopt;
    }
    // As with the recorder, the cost of starting is left out.
    std::this_thread::sleep_for(1s);
    const double before = process_cpu(mic) + process_cpu(system);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after = process_cpu(mic) + process_cpu(system);
    for (pid_t p : {mic, system}) {
        ::kill(p, SIGINT);
        int status = 0;
        ::waitpid(p, &status, 0);
    }
    std::error_code ec;
    if (std::filesystem::file_size(dir / "parecord-system.wav", ec) < 44 + 16000 * 2 * seconds / 2) {
        std::fprintf(stderr, "parecord recorded too little of the output\n");
        return std::nullopt;
    }
    return after - before;
}

// CPU seconds of one recording's threads, by track.
struct Cost {
    double recorded_sec = 0;
    double mic = 0, system = 0;  // capture loop + writer of each track
    std::vector<std::string> files;
};

std::optional<Cost> record(App& app, bool with_system, double seconds) {
    RecordingMeta meta;
    meta.capture_system = with_system;
    auto started = start_recording_capture(app, meta, std::string("Benchmicrofoon"));
    if (!started.ok()) {
        std::fprintf(stderr, "start failed: %s\n", started.error().full().c_str());
        return std::nullopt;
    }
    if (with_system && !started->capture_system) {
        std::fprintf(stderr, "the system track did not start\n");
        return std::nullopt;
    }
    auto before = thread_cpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = thread_cpu();
    auto stopped = stop_recording_tracks(app);
    if (!stopped.ok()) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.error().full().c_str());
        return std::nullopt;
    }
    app.state->finalising = false;
    Cost c;
    c.recorded_sec = seconds;
    c.files = stopped->recorded_files;
    // Thread names are cut to 15 bytes by the kernel.
    auto named = [](const std::string& name, const std::string& full) { return name == full.substr(0, 15); };
    for (auto& [name, cpu] : after) {
        double used = cpu - before[name];
        if (named(name, "morquel-audio-mic") || named(name, platform::kMicLoopThread)) c.mic += used;
        if (named(name, "morquel-audio-system") || named(name, platform::kSystemLoopThread)) c.system += used;
    }
    return c;
}

// CPU seconds per recorded hour, and the same as a share of one core.
void print_row(const char* what, double cpu, double recorded) {
    std::printf("%-34s %8.2f s per hour  %6.3f %% of a core\n", what, cpu / recorded * 3600.0, cpu / recorded * 100.0);
}

}  // namespace

int main() {
    const double seconds = std::getenv("BENCH_SECONDS") ? std::atof(std::getenv("BENCH_SECONDS")) : 60.0;
    test::PulseDaemon daemon;
    if (!daemon.ok()) {
        std::fprintf(stderr, "pulseaudio could not be started\n");
        return 2;
    }
    auto fifo = daemon.load_pipe("bench_stereo", "Benchmicrofoon", "float32le", 48000, 2);
    std::vector<float> frames;
    for (int i = 0; i < 48000 * 10; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 220 * i / 48000.0));
        frames.push_back(v);
        frames.push_back(-v);
    }
    std::string bytes(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
    test::PipeFeeder feeder(fifo, bytes, 7680, true);
    // The far side speaks into the output for the whole run.
    std::atomic<bool> playing{true};
    std::thread player([&] {
        while (playing) daemon.play(test::far_speech_16k());
    });

    auto real = platform::make_pulse_audio_host();
    TimingHost host(*real);
    test::AudioTempDir dir;
    fakes::FakeDesktop desktop;
    App app;
    app.desktop = &desktop;
    app.audio = &host;
    app.state = std::make_shared<AppState>();
    app.state->data_dir = dir.path();
    app.state->is_primary = true;

    auto alone = record(app, false, seconds);
    auto both = alone ? record(app, true, seconds) : std::nullopt;
    auto reference = both ? record_with_parecord(dir.path(), seconds) : std::nullopt;
    playing = false;
    player.join();
    if (!alone || !both || !reference) return 1;
    const double parecord_cpu = reference.value_or(0.0);
    if (both->files.size() != 2) {
        std::fprintf(stderr, "expected two tracks, got %zu\n", both->files.size());
        return 1;
    }
    std::printf("each run: %.0f s; microphone 48 kHz stereo float, output 48 kHz stereo float with speech\n", seconds);
    std::printf("capture loop and writer threads of this process, CPU per recorded hour:\n");
    print_row("mic track alone (reference)", alone->mic, alone->recorded_sec);
    print_row("both tracks", both->mic + both->system, both->recorded_sec);
    print_row("  of which the mic track", both->mic, both->recorded_sec);
    print_row("  of which the system track", both->system, both->recorded_sec);
    print_row("parecord, the same two streams", parecord_cpu, seconds);
    std::printf("system track / mic track alone:      %.2f\n", alone->mic > 0 ? both->system / alone->mic : 0.0);
    std::printf("both tracks / mic track alone:       %.2f\n",
                alone->mic > 0 ? (both->mic + both->system) / alone->mic : 0.0);
    std::printf("both tracks / parecord:              %.2f\n",
                parecord_cpu > 0 ? (both->mic + both->system) / parecord_cpu : 0.0);
    std::printf("data callbacks (mic):                %ld\n", host.callbacks());
    std::printf("largest gap between mic callbacks:   %.1f ms\n", host.max_gap_ms());
    return 0;
}
