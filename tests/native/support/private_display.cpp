/*
 * Starts Xvfb and learns its display number through a pipe. The constructor blocks until the
 * number arrives or the pipe closes, and name_ is set only in the first case. The destructor ends
 * the server and collects it.
 */
#include "support/private_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace morquel::testing {

PrivateDisplay::PrivateDisplay() {
    // A plain pipe without close-on-exec, because Xvfb must inherit the write end under the number
    // named in its arguments.
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Xvfb picks a free display itself and writes its number to the pipe once
    // it accepts clients: no guessed number, no polling.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    std::string number;
    char c;
    // The parent has closed its own write end, so if Xvfb ends without a number the read returns 0
    // and the loop stops instead of hanging.
    for (;;) {
        ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // Reading "7\n" gives ":7".
    if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace morquel::testing
