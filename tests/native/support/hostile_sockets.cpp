/*
 * Starts a Python program as a child process with pipes on its standard input and output, and
 * reads what it reports line by line. The constructor stores the pid and both pipe ends together,
 * and only once the fork has succeeded. After that go() writes to the input pipe, while
 * next_line() collects output in held_ and cuts lines from it. wait_for() is a loop over
 * next_line(), so both consume the same stream.
 */
#include "support/hostile_sockets.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/eventually.hpp"
#include "support/test_paths.hpp"

namespace morquel::test {

// An early return leaves pid_, in_ and out_ at -1, so started() and go() give false and
// next_line() gives an empty string at once.
HostileSockets::HostileSockets(const std::vector<std::string>& args, Who who) {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a program that ended is an error, not the end of the test
    std::ifstream in(std::string(MORQUEL_SOURCE_DIR) + "/tests/native/support/hostile_sockets.py");
    std::stringstream code;
    code << in.rdbuf();
    const std::string program = code.str();
    if (program.empty()) return;
    // Looked up before the fork: the child only switches and runs.
    uid_t uid = 0;
    gid_t gid = 0;
    if (who == Who::AnotherUserIfRoot && ::geteuid() == 0) {
        // Without such an account other_user_ stays false and the child keeps the test's own user.
        if (passwd* pw = ::getpwnam("nobody")) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            other_user_ = true;
        }
    }
    // The program text travels in the argument itself, so the child needs no access to the source
    // tree after it has switched user.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers lead into the strings of argv, which must not change from here until the
    // exec.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int to_child[2], from_child[2];
    // Close-on-exec drops the child's spare pipe ends, while the dup2 copies on 0 and 1 survive.
    // Otherwise the child would hold the write end of its own input and never see it close.
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups. If a step fails the child exits with 126 and the program never runs as root.
        if (other_user_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
        ::chdir("/");
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid < 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return;
    }
    pid_ = pid;
    in_ = to_child[1];
    out_ = from_child[0];
}

HostileSockets::~HostileSockets() {
    if (in_ >= 0) ::close(in_);  // the program ends when its input closes
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (out_ >= 0) ::close(out_);
}

bool HostileSockets::go() { return in_ >= 0 && ::write(in_, "g", 1) == 1; }

// The deadline covers the whole call, however many reads it takes. With "a\nb" in held_ it returns
// "a" and keeps "b" for the next call.
std::string HostileSockets::next_line() {
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        if (auto nl = held_.find('\n'); nl != std::string::npos) {
            std::string line = held_.substr(0, nl);
            held_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return "";
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{out_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // The next pass works out the remaining time afresh, so signals do not extend the wait.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return "";
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            // Text after the last newline is not handed out: the next pass finds no full line and
            // returns empty.
            out_ = -1;
            continue;
        }
        held_.append(buf, static_cast<std::size_t>(n));
    }
}

// Lines that do not match are dropped, and each line read gets a time limit of its own. An empty
// line also ends the search.
std::string HostileSockets::wait_for(std::string_view prefix) {
    for (;;) {
        std::string line = next_line();
        if (line.empty() || line.starts_with(prefix)) return line;
    }
}

}  // namespace morquel::test
