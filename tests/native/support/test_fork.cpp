#include "support/test_fork.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace morquel::testing {
namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

pid_t fork_test_child() {
    using Hook = void (*)();
    // Looked up at run time: the core tests do not link WebKit at all.
    static const auto suspend = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "pas_scavenger_suspend"));
    static const auto resume = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "pas_scavenger_resume"));
    // A scavenger in its deep sleep notices the request only when that sleep
    // ends (up to ten seconds); a wake-up first lets it end at once.
    static const auto wake = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "pas_scavenger_notify_eligibility_if_needed"));
    static const auto mark = reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "pas_scavenger_did_create_eligible"));
    bool parked = suspend && resume;
    if (parked && wake && mark) {
        mark();
        wake();
    }
    if (parked) {
        suspend();
        // libpas counts its thread as gone before that thread has finished
        // exiting, and an exiting thread may still hold the allocator's locks
        // (seen in the sanitizer build, whose allocator a fork does not
        // guard): wait until this is the only thread. A test that runs
        // threads of its own goes on after a while all the same.
        for (int i = 0; i < 2000 && thread_count() > 1; ++i) ::usleep(1000);
    }
    std::fflush(nullptr);  // buffered output would otherwise be written twice
    pid_t pid = ::fork();
    if (parked) resume();
    return pid;
}

int run_test_in_fresh_process(const std::string& gtest_filter,
                              const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string filter = "--gtest_filter=" + gtest_filter;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execl("/proc/self/exe", "test-child", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

KillOnExit::~KillOnExit() {
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
}

}  // namespace morquel::testing
