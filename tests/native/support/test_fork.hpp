#pragma once
// fork() for test children that go on to use GTK or WebKit.
//
// Loading WebKit starts its heap's scavenger thread (libpas) in every process
// that links it, tests included. A plain fork() taken while that thread holds
// the heap lock leaves the child stuck on its first WebKit allocation: rare,
// and then the test hangs until ctest kills it. This fork first parks the
// scavenger and waits until its thread has exited, forks, and lets it run
// again on both sides.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace morquel::testing {

pid_t fork_test_child();

// Runs one test of this program in a fresh process (the program once more,
// not a fork) with `env` added, and answers its exit code (-1 when it did not
// exit). For what must not share this process's state: a forked copy of a
// process that has used D-Bus hangs on its first call.
int run_test_in_fresh_process(const std::string& gtest_filter,
                              const std::vector<std::pair<std::string, std::string>>& env = {});

// Kills and reaps a forked child when the test leaves, however it leaves (a
// failed ASSERT returns early). `release()` once the test has reaped it.
struct KillOnExit {
    pid_t pid = 0;
    ~KillOnExit();
    void release() { pid = 0; }
};

}  // namespace morquel::testing
