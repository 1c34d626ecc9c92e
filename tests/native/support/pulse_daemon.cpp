/*
 * Brings up a private sound server for a test, with ways to feed it a microphone signal and play
 * sound into it. Each server's constructor forks it, points PULSE_SERVER at it, polls pactl until
 * it answers and leaves the verdict in ok_; the destructor signals the child and falls back to
 * SIGKILL. Later control goes mostly through pactl(), which names the server's own socket.
 * PipeFeeder writes to the microphone's fifo from its own thread, in step with real time.
 */
#include "support/pulse_daemon.hpp"

#include "support/eventually.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace morquel::test {

using namespace std::chrono_literals;

namespace {
// pactl ends its output with a newline, which would spoil the module index and the comparison of
// default names.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

// dir_ is built from tmp_, so tmp_ has to stay declared first. A failed fork leaves pid_ at -1,
// which the destructor and freeze() test for.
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
        // With -n the daemon skips its default script and starts with just the modules named here;
        // the microphone follows through load_mic().
        std::string native =
            "--load=module-native-protocol-unix socket=" + (dir_ / "native").string() + " auth-anonymous=1";
        std::string sink = "--load=module-null-sink sink_name=" + std::string(kTestSinkName) +
                           " rate=48000 format=float32le channels=2";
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
    int st = 1;
    pactl(std::string("set-default-sink ") + kTestSinkName, &st);
    ok_ = ok_ && st == 0;
}

PulseDaemon::~PulseDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);  // a frozen daemon would not see the SIGTERM
        ::kill(pid_, SIGTERM);
        int st;
        // Allows about 2 seconds (100 times 20 ms) for an orderly exit. A successful waitpid also
        // reaps the child, so its number must not be signalled after that.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
    }
}

// The shell splits args, so a value with spaces needs quotes of its own. Error text is dropped: a
// failure shows in *status, not in the returned string.
std::string AudioServer::pactl(const std::string& args, int* status) {
    auto r = run_command("PULSE_SERVER='" + server() + "' pactl " + args + " 2>/dev/null");
    if (status) *status = r.status;
    return trim(r.out);
}

bool AudioServer::play(const std::vector<int16_t>& samples, const std::string& sink) {
    AudioTempDir d;
    auto raw = d / "play.raw";
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    std::string device = sink.empty() ? "" : " --device=" + sink;
    // Raw audio has no header, so these flags must match the bytes written above: 16000 samples,
    // 32000 bytes, last one second only at this rate and width.
    auto r = run_command("PULSE_SERVER='" + server() + "' paplay --raw --format=s16le --rate=16000 --channels=1" +
                         device + " '" + raw.string() + "' 2>/dev/null");
    return r.status == 0;
}

std::string AudioServer::load_sink(const std::string& name) {
    int st = 1;
    auto index =
        pactl("load-module module-null-sink sink_name=" + name + " rate=48000 format=float32le channels=2", &st);
    return st == 0 ? index : std::string();
}

namespace {
bool have_program(const char* name) {
    return run_command(std::string("command -v ") + name + " >/dev/null 2>&1").status == 0;
}

// Makes the test's pipe microphone the default source of `server`.
bool load_pipe_mic(AudioServer& server, const std::filesystem::path& fifo, std::string* module) {
    int st = 1;
    auto index =
        server.pactl("load-module module-pipe-source source_name=morquel_test_mic file=" + fifo.string() +
                         " format=s16le rate=16000 channels=1 source_properties=device.description=" + kTestMicName,
                     &st);
    if (st != 0) return false;
    // Stored before the default source is set, so the module can still be unloaded if that step
    // fails.
    if (module) *module = index;
    server.pactl("set-default-source morquel_test_mic", &st);
    return st == 0;
}
}  // namespace

bool PulseDaemon::load_mic() { return load_pipe_mic(*this, fifo(), &mic_module_); }

// Leaves the default source and mic_module_ alone, so unload_mic() does not touch this pipe. The
// name "mic" would collide with the standard microphone's fifo.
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

PipewireSession::PipewireSession() : dir_(tmp_.path()) {
    for (const char* p : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"})
        if (!have_program(p)) missing_ += (missing_.empty() ? "" : ", ") + std::string(p);
    // ok_ is still false and pid_ still -1 here, so the destructor has nothing to stop.
    if (!missing_.empty()) return;
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    // Parent and child both set the same process group, since either may run first and the
    // destructor signals the group through -pid_.
    pid_ = ::fork();
    if (pid_ == 0) {
        // One process group: the whole session goes with one signal.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The bus comes first: the script waits about 5 seconds (100 times 0.05 s) for dbus-daemon
        // to write its address through descriptor 3, then exports it for the servers that follow.
        // Each needs its own setpriv because fork does not pass on a parent-death signal. The last
        // wait keeps their shell alive.
        std::string bus = (dir_ / "bus").string();
        // Each server goes when this shell goes, and the shell when the test
        // process goes: a test killed from outside (ctest's timeout, ^C)
        // leaves no server behind.
        std::string script =
            "d='setpriv --pdeathsig KILL'; "
            "$d dbus-daemon --session --nofork --nopidfile --print-address=3 3>'" +
            bus + ".tmp' & for i in $(seq 1 100); do [ -s '" + bus +
            ".tmp' ] && break; sleep 0.05; done; "
            "export DBUS_SESSION_BUS_ADDRESS=$(head -n1 '" +
            bus +
            ".tmp'); $d pipewire & sleep 0.2; $d wireplumber & $d pipewire-pulse & "
            "wait";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::setenv("PULSE_SERVER", server().c_str(), 1);
    // A loaded machine takes a while to bring the three up; the guard only
    // turns a session that never comes into a failure.
    ok_ = eventually([&] {
        int st = 1;
        pactl("info", &st);
        return st == 0;
    });
    if (!ok_) return;
    // Right after start-up the server may still refuse a module; a load is
    // asked again only while its node is not there.
    auto listed = [&](const char* what, const std::string& name) {
        // Columns are separated by tabs, so the tabs around the name demand a full match:
        // morquel_test_null does not match morquel_test_null.monitor.
        return (pactl(std::string("list short ") + what) + "\n").find("\t" + name + "\t") != std::string::npos;
    };
    // The comma makes a load attempt count as false, so success comes only from a later listing
    // that shows the node. The source waits for the sink.
    ok_ = eventually([&] { return listed("sinks", kTestSinkName) || (load_sink(kTestSinkName), false); }) &&
          eventually(
              [&] { return listed("sources", "morquel_test_mic") || (load_pipe_mic(*this, fifo(), nullptr), false); });
    // WirePlumber takes the defaults from its own settings once the nodes
    // exist; ask until the server names ours.
    ok_ = ok_ && eventually([&] {
              pactl(std::string("set-default-sink ") + kTestSinkName);
              pactl("set-default-source morquel_test_mic");
              return pactl("get-default-sink") == kTestSinkName && pactl("get-default-source") == "morquel_test_mic";
          });
}

PipewireSession::~PipewireSession() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int st;
    for (int i = 0; i < 100; ++i) {
        // The shell's end does not prove that its servers have ended, so this breaks instead of
        // returning and the group still gets SIGKILL.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) break;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &st, WNOHANG);
}

PipeFeeder::PipeFeeder(const std::filesystem::path& fifo, std::vector<int16_t> samples, bool loop)
    : PipeFeeder(fifo, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2), 640, loop) {}

// The thread starts in the body, once the atomics declared after thread_ are initialised, and
// holds its own copies of path and bytes.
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
            // While the path is absent the old descriptor stays in use. It is a reader too, so
            // writing to it raises no SIGPIPE.
            if (::stat(fifo.c_str(), &st) == 0 && (fd < 0 || st.st_ino != ino)) {
                if (fd >= 0) ::close(fd);
                fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                ino = st.st_ino;
            }
            // With loop off the thread ends one tick after the last piece. Empty bytes with loop
            // on write nothing until stop().
            if (pos >= bytes.size()) {
                if (!loop) break;
                pos = 0;
            }
            size_t end = std::min(bytes.size(), pos + piece);
            while (fd >= 0 && pos < end) {
                ssize_t w = ::write(fd, bytes.data() + pos, end - pos);
                // A full pipe refuses the write; pos stays, so the same bytes are offered again at
                // the next tick.
                if (w <= 0) break;
                pos += static_cast<size_t>(w);
                fed_ += static_cast<size_t>(w);
            }
            // The deadline moves in fixed steps, so time spent writing adds no drift; late ticks
            // catch up without sleeping.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) ::close(fd);
        // Also set after stop(), so finished() alone does not prove that all bytes were written.
        done_ = true;
    });
}

PipeFeeder::~PipeFeeder() { stop(); }

// May be called again, as the destructor does: a joined thread is no longer joinable.
void PipeFeeder::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<int16_t> espeak_16k(const std::string& text, const std::string& voice) {
    AudioTempDir d;
    auto raw = d / "speech.raw";
    // The text stands in single quotes for the shell, so it must contain none.
    run_command("espeak-ng -v " + voice + " --stdout '" + text +
                "' | sox -t wav - -t raw -r 16000 -c 1 -e signed-integer -b 16 '" + raw.string() + "'");
    auto bytes = slurp(raw);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

const std::vector<int16_t>& speech_16k() {
    // Made once, on the first call, even with several threads; the reference stays valid until the
    // process exits.
    static std::vector<int16_t> samples = espeak_16k(
        "Goedemorgen. Dit is een opname van een intakegesprek met toestemming van alle deelnemers. We bespreken de "
        "doelen voor de komende weken.",
        "nl");
    return samples;
}

const std::vector<int16_t>& far_speech_16k() {
    static std::vector<int16_t> samples = espeak_16k(
        "Hallo, met de wijkverpleging in Zwolle. Ik bel over de afspraak van dinsdag, kunt u dan om half tien?",
        "nl+f3");
    return samples;
}

std::unique_ptr<AudioServer> start_audio_server(ServerKind kind, std::string& skip) {
    if (kind == ServerKind::Pulse) {
        auto pulse = std::make_unique<PulseDaemon>();
        if (pulse->ok()) return pulse;
        skip = "pulseaudio could not be started";
        return nullptr;
    }
    auto pw = std::make_unique<PipewireSession>();
    if (pw->missing().empty()) return pw;
    skip = "PipeWire is not installed (missing: " + pw->missing() + ")";
    return nullptr;
}

}  // namespace morquel::test
