/*
 * Starts a dbus-daemon in a temporary directory and runs helper processes that talk to it. The
 * constructor waits for the daemon to write its address to a file, then puts that address in the
 * environment, which later children inherit. Each process started through spawn() is recorded in
 * children_ with the bus first, and the destructor ends them from the back. wait_until() and
 * capture() do the polling for readiness.
 */
#include "support/private_bus.hpp"

#include <algorithm>

#include "support/eventually.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace morquel::testing {

// `ms` is what the caller expects at most; the wait goes on up to the hang
// guard all the same, so a busy machine never fails a test that is right.
bool wait_until(const std::function<bool()>& cond, int ms) {
    return test::eventually(cond, std::max<std::chrono::milliseconds>(std::chrono::milliseconds(ms), test::kHangGuard));
}

// A missing file reads as empty text, so a caller may poll before the file exists.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The status is -1 when the command cannot be started or does not exit normally, for instance when
// a signal ends it.
std::string capture(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// On each early return address_ is still empty, which is what ok() reports.
PrivateBus::PrivateBus() {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    char tmpl[] = "/tmp/morquel-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string addr_file = dir_ + "/address";
    // exec replaces the shell and --nofork keeps the daemon in that process, so the recorded pid
    // is the daemon's own and SIGTERM reaches it.
    spawn({"/bin/sh", "-c",
           "exec dbus-daemon --session --nofork --address=unix:path=" + dir_ + "/bus --print-address=1 > " + addr_file +
               " 2>/dev/null"});
    // Complete once the line has its newline.
    if (!wait_until([&] {
            auto t = read_text(addr_file);
            // The search comes first, so back() is never called on empty text.
            return t.find("unix:") != std::string::npos && t.back() == '\n';
        }))
        return;
    address_ = read_text(addr_file);
    // For "unix:x\n" the last character that is no newline is at 5, so everything from 6 on goes.
    address_.erase(address_.find_last_not_of('\n') + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
    // Services stop before the bus they are connected to.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

pid_t PrivateBus::spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // A failed fork is not recorded; kill with -1 would signal every process the user may reach.
    if (pid > 0) children_.push_back(pid);
    return pid;
}

pid_t PrivateBus::spawn_notification_daemon(const std::string& log, const std::string& capabilities) {
    std::vector<std::string> argv = {"/usr/bin/python3",    "-m", "dbusmock", "--template",
                                     "notification_daemon", "-l", log};
    // The text is placed in JSON unescaped: "body" becomes {"capabilities": "body"}.
    if (!capabilities.empty()) argv.insert(argv.end(), {"-p", "{\"capabilities\": \"" + capabilities + "\"}"});
    pid_t pid = spawn(argv);
    // Ready means that a real call gets an answer, so gdbus must exit with 0. If that never
    // happens the process stays in children_ and is still ended with the bus.
    bool up = wait_until([] {
        int st = 1;
        capture(
            "gdbus call --session -d org.freedesktop.Notifications -o /org/freedesktop/Notifications "
            "-m org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1",
            &st);
        return st == 0;
    });
    return up ? pid : -1;
}

pid_t PrivateBus::spawn_tray_watcher(const std::string& log) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     "-m",
                                     "dbusmock",
                                     "org.kde.StatusNotifierWatcher",
                                     "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher"};
    if (!log.empty()) argv.insert(argv.end(), {"-l", log});
    return spawn(argv);
}

// An unknown or already stopped pid is ignored. Erasing it keeps the destructor from signalling a
// number the system may have given to another process.
void PrivateBus::stop(pid_t pid) {
    auto it = std::find(children_.begin(), children_.end(), pid);
    if (it == children_.end()) return;
    children_.erase(it);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace morquel::testing
