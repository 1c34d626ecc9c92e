#include "support/pulse_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace morquel::test {

using namespace std::chrono_literals;

namespace {
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

PulseDaemon::PulseDaemon() : dir_(tmp_.path()) {
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    // The pipe source makes its fifo itself (and refuses one that exists).
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies takes its daemon with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::string native =
            "--load=module-native-protocol-unix socket=" + (dir_ / "native").string() + " auth-anonymous=1";
        std::string sink = "--load=module-null-sink sink_name=morquel_test_null rate=48000 format=float32le channels=2";
        ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                 "--use-pid-file=no", "--disable-shm=yes", native.c_str(), sink.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ::setenv("PULSE_SERVER", server().c_str(), 1);
    for (int i = 0; i < 100; ++i) {
        int st = 1;
        pactl("info", &st);
        if (st == 0) {
            ok_ = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ok_ = ok_ && load_mic();
}

PulseDaemon::~PulseDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);  // a frozen daemon would not see the SIGTERM
        ::kill(pid_, SIGTERM);
        int st;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
    }
}

std::string PulseDaemon::pactl(const std::string& args, int* status) {
    auto r = run_command("PULSE_SERVER='" + server() + "' pactl " + args + " 2>/dev/null");
    if (status) *status = r.status;
    return trim(r.out);
}

bool PulseDaemon::load_mic() {
    int st = 1;
    mic_module_ = pactl("load-module module-pipe-source source_name=morquel_test_mic file=" + fifo().string() +
                            " format=s16le rate=16000 channels=1 source_properties=device.description=" + kTestMicName,
                        &st);
    if (st != 0) return false;
    pactl("set-default-source morquel_test_mic", &st);
    return st == 0;
}

std::filesystem::path PulseDaemon::load_pipe(const std::string& name, const std::string& description,
                                             const std::string& format, unsigned rate, unsigned channels) {
    auto path = dir_ / (name + ".fifo");
    int st = 1;
    pactl("load-module module-pipe-source source_name=" + name + " file=" + path.string() + " format=" + format +
              " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
              " source_properties=device.description=" + description,
          &st);
    return st == 0 ? path : std::filesystem::path();
}

bool PulseDaemon::unload_mic() {
    int st = 1;
    pactl("unload-module " + mic_module_, &st);
    return st == 0;
}

void PulseDaemon::mute_mic(bool muted) {
    pactl(std::string("set-source-mute morquel_test_mic ") + (muted ? "1" : "0"));
}

void PulseDaemon::freeze(bool frozen) {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

PipeFeeder::PipeFeeder(const std::filesystem::path& fifo, std::vector<int16_t> samples, bool loop)
    : PipeFeeder(fifo, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2), 640, loop) {}

PipeFeeder::PipeFeeder(const std::filesystem::path& fifo, std::string bytes, size_t piece, bool loop) {
    thread_ = std::thread([this, fifo, bytes = std::move(bytes), piece, loop] {
        // The pipe source removes its fifo when unloaded and makes a new one
        // when loaded again, so the feeder follows the path's inode. O_RDWR and
        // O_NONBLOCK: opening never blocks, and nothing waits for a reader.
        int fd = -1;
        ino_t ino = 0;
        auto next = std::chrono::steady_clock::now();
        size_t pos = 0;
        while (!stop_) {
            struct stat st {};
            if (::stat(fifo.c_str(), &st) == 0 && (fd < 0 || st.st_ino != ino)) {
                if (fd >= 0) ::close(fd);
                fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                ino = st.st_ino;
            }
            if (pos >= bytes.size()) {
                if (!loop) break;
                pos = 0;
            }
            size_t end = std::min(bytes.size(), pos + piece);
            while (fd >= 0 && pos < end) {
                ssize_t w = ::write(fd, bytes.data() + pos, end - pos);
                if (w <= 0) break;
                pos += static_cast<size_t>(w);
                fed_ += static_cast<size_t>(w);
            }
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) ::close(fd);
        done_ = true;
    });
}

PipeFeeder::~PipeFeeder() { stop(); }

void PipeFeeder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

const std::vector<int16_t>& speech_16k() {
    static std::vector<int16_t> samples = [] {
        AudioTempDir d;
        auto raw = d / "speech.raw";
        run_command(
            "espeak-ng -v nl --stdout 'Goedemorgen. Dit is een opname van een intakegesprek met "
            "toestemming van alle deelnemers. We bespreken de doelen voor de komende weken.' | sox -t wav - "
            "-t raw -r 16000 -c 1 -e signed-integer -b 16 '" +
            raw.string() + "'");
        auto bytes = slurp(raw);
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }();
    return samples;
}

}  // namespace morquel::test
