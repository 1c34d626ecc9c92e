// Records from a virtual 48 kHz stereo float microphone on a private PulseAudio
// daemon through the real recorder and prints what capture costs: CPU time of
// the capture and writer threads per minute of audio and the largest gap
// between two data callbacks. BENCH_SECONDS sets the length (default 60).
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/fake_desktop.hpp"
#include "support/pulse_daemon.hpp"

using namespace morquel;
using namespace std::chrono_literals;

namespace {

// Passes everything to the real host and notes when each data callback runs.
class TimingHost final : public platform::AudioHost {
public:
    explicit TimingHost(platform::AudioHost& inner) : inner_(inner) {}
    Result<std::vector<platform::InputDevice>> input_devices() override { return inner_.input_devices(); }
    Result<platform::InputDevice> default_input_device() override { return inner_.default_input_device(); }
    Result<platform::InputConfig> default_input_config(const platform::InputDevice& d) override {
        return inner_.default_input_config(d);
    }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice& d,
                                                                      const platform::InputConfig& c,
                                                                      platform::DataCallback on_data,
                                                                      platform::ErrorCallback on_error) override {
        auto wrapped = [this, on_data = std::move(on_data)](const void* p, size_t n) {
            auto now = std::chrono::steady_clock::now();
            auto last = last_.exchange(now.time_since_epoch().count());
            if (last != 0) {
                auto gap = now.time_since_epoch().count() - last;
                auto prev = max_gap_.load();
                while (gap > prev && !max_gap_.compare_exchange_weak(prev, gap)) {}
            }
            ++callbacks_;
            on_data(p, n);
        };
        return inner_.build_input_stream(d, c, std::move(wrapped), std::move(on_error));
    }
    double max_gap_ms() const { return static_cast<double>(max_gap_.load()) / 1e6; }
    long callbacks() const { return callbacks_.load(); }

private:
    platform::AudioHost& inner_;
    std::atomic<long long> last_{0};
    std::atomic<long long> max_gap_{0};
    std::atomic<long> callbacks_{0};
};

// CPU seconds (user + system) of this process's threads, by thread name.
std::map<std::string, double> thread_cpu() {
    std::map<std::string, double> out;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return out;
    while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(f, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        out[name] += (utime + stime) / tick;
    }
    ::closedir(d);
    return out;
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

    RecordingMeta meta;
    meta.capture_system = false;
    auto started = start_recording_capture(app, meta, std::string("Benchmicrofoon"));
    if (!started.ok()) {
        std::fprintf(stderr, "start failed: %s\n", started.error().full().c_str());
        return 1;
    }
    auto before = thread_cpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto after = thread_cpu();
    auto stopped = stop_recording_tracks(app);
    if (!stopped.ok()) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.error().full().c_str());
        return 1;
    }
    double capture = 0, writer = 0;
    for (auto& [name, cpu] : after) {
        double used = cpu - before[name];
        if (name.rfind("morquel-audio", 0) == 0)
            writer += used;
        else if (name == "threaded-ml")
            capture += used;
    }
    const double per_min = 60.0 / seconds;
    std::printf("recorded:                      %.1f s of 48 kHz stereo float into %s\n", stopped->duration_sec,
                stopped->recorded_files.empty() ? "-" : stopped->recorded_files[0].c_str());
    std::printf("data callbacks:                %ld\n", host.callbacks());
    std::printf("capture thread CPU per minute: %.3f s\n", capture * per_min);
    std::printf("writer thread CPU per minute:  %.3f s\n", writer * per_min);
    std::printf("largest gap between callbacks: %.1f ms\n", host.max_gap_ms());
    return 0;
}
