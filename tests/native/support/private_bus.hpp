#pragma once
// A D-Bus session bus of a test's own, and mocked services on it
// (python3-dbusmock), so tests that claim well-known names never meet.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace morquel::testing {

class PrivateBus {
public:
    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS of this process at it.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& dir() const { return dir_; }
    // Starts a process (argv[0] is a full path) that is stopped with the bus.
    pid_t spawn(const std::vector<std::string>& argv);
    // A mocked notification daemon (logging each call to `log`), once it
    // answers on the bus; -1 when it never does. `capabilities` as the daemon
    // reports them (empty: the template's own).
    pid_t spawn_notification_daemon(const std::string& log, const std::string& capabilities = "");
    // A panel's tray watcher (org.kde.StatusNotifierWatcher, mocked), logging
    // each call to `log` when one is given; started, perhaps not answering yet.
    pid_t spawn_tray_watcher(const std::string& log = "");
    void stop(pid_t pid);

private:
    std::string dir_, address_;
    std::vector<pid_t> children_;
};

bool wait_until(const std::function<bool()>& cond, int ms = 10000);
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    return wait_until(cond, static_cast<int>(limit.count()));
}
std::string read_text(const std::string& path);
// Runs a shell command; its standard output, and the exit status in *status.
std::string capture(const std::string& command, int* status = nullptr);

}  // namespace morquel::testing
