/*
 * Forks, counts store checkpoints in the child through a hook, and turns the child's exit code
 * into a ChildEnd for the parent.
 */
#include "support/crash_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sync/checkpoint.hpp"

namespace morquel::test {
namespace {
int g_cut_at = 0;
int g_seen = 0;
constexpr int kCut = 42, kFinished = 10, kFailed = 11;
void cut_hook(const char*) {
    // With n = 3 two calls return and the third ends the process. _exit runs no destructors and
    // flushes no stdio buffers, so nothing gets tidied up.
    if (++g_seen == g_cut_at) ::_exit(kCut);
}
}  // namespace

ChildEnd run_child_cut_at(int n, const std::function<bool()>& work) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        g_cut_at = n;
        g_seen = 0;
        set_store_checkpoint_hook(&cut_hook);
        bool ok = work();
        ::_exit(ok ? kFinished : kFailed);
    }
    int status = 0;
    // A signal may interrupt the wait, which then starts again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status)) throw std::runtime_error("child died abnormally");
    switch (WEXITSTATUS(status)) {
        case kCut: return ChildEnd::CutAtCheckpoint;
        case kFinished: return ChildEnd::Finished;
        // Any other exit code counts as Failed too, not just kFailed.
        default: return ChildEnd::Failed;
    }
}

}  // namespace morquel::test
