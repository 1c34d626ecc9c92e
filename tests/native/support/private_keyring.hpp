#pragma once
// A private D-Bus session bus with its own unlocked gnome-keyring (a "login"
// collection as the default), for keychain tests. The bus address is put into
// this process's DBUS_SESSION_BUS_ADDRESS, so create it before the first
// keychain call of the process. Services it starts see no display, so an
// unlock prompt can never wait on a window: it fails at once, as a dismissed
// prompt does.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morquel::test {

class PrivateKeyring {
public:
    static std::unique_ptr<PrivateKeyring> start();  // throws on failure
    // The one keyring of this test process, started at the first call and
    // stopped when the process ends. libsecret and GIO keep the session bus
    // they first reached for the life of the process, so a keyring a later
    // suite set-up (another --gtest_repeat iteration) started would never be
    // asked: every call would fail on the first one's bus, long gone.
    static PrivateKeyring& for_this_process();
    ~PrivateKeyring();

    const std::string& bus_address() const { return address_; }
    // Runs a command line with this bus in its environment; gives its exit code
    // and its standard output.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = {}) const;

private:
    PrivateKeyring() = default;
    std::vector<std::string> env() const;
    std::filesystem::path dir_;
    std::string address_;
    std::optional<std::string> old_address_;
    pid_t owner_ = -1;  // a forked child that exits must not stop them
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

}  // namespace morquel::test
