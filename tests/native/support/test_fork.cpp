#include "support/test_fork.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace morquel::testing {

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
    if (parked) suspend();
    std::fflush(nullptr);  // buffered output would otherwise be written twice
    pid_t pid = ::fork();
    if (parked) resume();
    return pid;
}

}  // namespace morquel::testing
