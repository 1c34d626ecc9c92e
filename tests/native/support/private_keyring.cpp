/*
 * Runs a session bus and a gnome-keyring daemon in a temporary directory, and commands against
 * them. start() has a fixed order: directories, bus, keyring, then two waits, and only at the end
 * the change to this process's environment. Until then the children get the bus address through
 * env(), which builds their whole environment. The destructor undoes this in the process that
 * called start(), keyring first.
 */
#include "support/private_keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morquel::test {
namespace fs = std::filesystem;

namespace {

// A descriptor stays at -1 when no pipe was asked for; the holder of a Child closes the others.
struct Child {
    pid_t pid = -1;
    int in = -1;   // write end of its stdin
    int out = -1;  // read end of its stdout
};

// Starts argv with exactly the given environment. Streams without a pipe go to /dev/null, and
// standard error always does. It throws when a pipe or the fork fails; a failed exec shows only as
// exit code 127.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipe_in, bool pipe_out) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe_in && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe_out && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : vars) e.push_back(s.data());
    e.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the same one.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The kernel sends SIGTERM when the parent dies, so a crashed test leaves no daemon
        // behind. A parent that died before this call would send nothing, which the next check
        // catches.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        int null = open("/dev/null", O_RDWR);
        dup2(pipe_in ? in[0] : null, 0);
        dup2(pipe_out ? out[1] : null, 1);
        dup2(null, 2);
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    Child c;
    c.pid = pid;
    if (pipe_in) {
        close(in[0]);
        c.in = in[1];
    }
    if (pipe_out) {
        close(out[1]);
        c.out = out[0];
    }
    return c;
}

// Reads until every write end is closed, so a process that inherits the output keeps this waiting.
std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Polls 100 times with 20 ms between, about 2 seconds, before it turns to SIGKILL. The pid is set
// to -1 afterwards, so a second call does nothing.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

std::vector<std::string> PrivateKeyring::env() const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_DATA_HOME=",
                                 "XDG_RUNTIME_DIR=", "GNOME_KEYRING_CONTROL="}) {
            // The names include the equals sign, so only exact variable names match. A cleared
            // string matches none of the remaining names and is left out below.
            if (v.rfind(drop, 0) == 0) v.clear();
        }
        if (!v.empty()) out.push_back(v);
    }
    out.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    out.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    // Still empty while the bus itself is being started, so that child gets no bus address at all.
    if (!address_.empty()) out.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return out;
}

// All input is written before any output is read, so it has to be short enough for the pipe to
// take.
int PrivateKeyring::run(const std::vector<std::string>& argv, std::string* out, const std::string& input) const {
    Child c = spawn(argv, env(), true, true);
    if (!input.empty()) (void)!write(c.in, input.data(), input.size());
    // The command sees the end of its input only once this end is closed.
    close(c.in);
    std::string text = read_all(c.out);
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<PrivateKeyring> PrivateKeyring::start() {
    std::unique_ptr<PrivateKeyring> k(new PrivateKeyring());
    // Set before anything can throw: the destructor cleans up only when the pid matches, and a
    // throw below destroys k.
    k->owner_ = getpid();
    char tmpl[] = "/tmp/morquel-keyring.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    k->dir_ = tmpl;
    fs::create_directories(k->dir_ / "data");
    fs::create_directories(k->dir_ / "run");
    // The runtime directory must be open to its owner alone.
    fs::permissions(k->dir_ / "run", fs::perms::owner_all);

    Child bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, k->env(), false, true);
    k->bus_pid_ = bus.pid;
    std::string line;
    char ch;
    while (read(bus.out, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(bus.out);
    // The daemon closed its output without printing an address, so it did not come up.
    if (line.empty()) throw std::runtime_error("dbus-daemon gaf geen adres");
    k->address_ = line;

    Child keyring =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, k->env(), true, false);
    k->keyring_pid_ = keyring.pid;
    const std::string password = "test-wachtwoord";
    (void)!write(keyring.in, password.data(), password.size());
    // The daemon reads the unlock password up to the end of its input, so the pipe has to close
    // before it can go on.
    close(keyring.in);

    // Ready once the login collection is the default one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The name is checked first: asking org.freedesktop.secrets before the
    // daemon owns it would make the bus start a second keyring.
    for (;;) {
        std::string out;
        int rc =
            k->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                   &out);
        if (rc == 0 && out.find("true") != std::string::npos) break;
        // Both waits share this deadline, so together they get about 15 seconds.
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("gnome-keyring kwam niet op de bus");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (;;) {
        std::string out;
        int rc = k->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                        &out);
        // An alias without a collection is answered with the path "/", so this text appears only
        // once a default is set.
        if (rc == 0 && out.find("/collection/") != std::string::npos) break;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("gnome-keyring kwam niet op: " + out);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    // Stays without a value when the variable was not set, so the destructor can remove it instead
    // of leaving it empty.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) k->old_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", k->address_.c_str(), 1);
    return k;
}

PrivateKeyring& PrivateKeyring::for_this_process() {
    // Initialised once even when several threads call; if start() throws, the next call tries
    // again.
    static const std::unique_ptr<PrivateKeyring> keyring = start();
    return *keyring;
}

PrivateKeyring::~PrivateKeyring() {
    if (getpid() != owner_) return;
    stop(keyring_pid_);
    stop(bus_pid_);
    if (old_address_)
        setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace morquel::test
