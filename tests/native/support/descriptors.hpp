#pragma once
// Conditions of the process that a test sets up and gives back: every file
// descriptor taken (as a local program that floods the app's loopback port
// brings about), and the common umask 022.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace morquel::test {

// Takes every descriptor the process may still open, under a limit lowered to
// a little above what is open now (so filling it costs little); gives them and
// the limit back when it goes.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, static_cast<rlim_t>(highest_open() + 32));
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~NoDescriptorsLeft() { give_back(); }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;
    std::size_t taken() const { return held_.size(); }
    void give_back() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }

private:
    static int highest_open() {
        int top = 2;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d)) top = std::max(top, std::atoi(e->d_name));
            ::closedir(d);
        }
        return top;
    }
    rlimit old_{};
    std::vector<int> held_;
};

// The umask most systems give a user, for as long as it lives.
class CommonUmask {
public:
    CommonUmask() : old_(::umask(022)) {}
    ~CommonUmask() { ::umask(old_); }
    CommonUmask(const CommonUmask&) = delete;
    CommonUmask& operator=(const CommonUmask&) = delete;

private:
    mode_t old_;
};

// The permission bits of a path (0 when it is missing).
inline mode_t mode_of(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace morquel::test
