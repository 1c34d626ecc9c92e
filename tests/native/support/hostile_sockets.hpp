#pragma once
// Another local program that attacks the loopback proxy from a process of its
// own (tests/native/support/hostile_sockets.py, whose header names the modes),
// as the user "nobody" when the test runs as root, or as the test's own user
// (a program of the page's own user, which the proxy cannot tell from the page).
#include <string>
#include <string_view>
#include <vector>

namespace morquel::test {

class HostileSockets {
public:
    enum class Who { AnotherUserIfRoot, OwnUser };
    // `args`: the mode and its arguments, e.g. {"silent", "40123", "300"}.
    explicit HostileSockets(const std::vector<std::string>& args, Who who = Who::AnotherUserIfRoot);
    ~HostileSockets();  // ends it and waits
    HostileSockets(const HostileSockets&) = delete;
    HostileSockets& operator=(const HostileSockets&) = delete;

    bool started() const { return pid_ > 0; }
    bool as_another_user() const { return other_user_; }
    // Tells a program in mode "later" to go on (writes one byte, opens nothing).
    bool go();
    // The next line it reported; empty when it ended (or the hang guard passed).
    std::string next_line();
    // Reads lines until one starts with `prefix`; that line, or empty.
    std::string wait_for(std::string_view prefix);

private:
    int pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool other_user_ = false;
    std::string held_;
};

}  // namespace morquel::test
