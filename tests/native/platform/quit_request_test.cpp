// A quit request from outside (SIGTERM, as a session end or `kill` sends) goes
// through the hold-back hook; Desktop::exit ends the process with its code.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/config/config_record.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/private_bus.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::Json;
using morquel::Status;
using morquel::testing::wait_until;

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Starts the desktop in a child; `ready` gets a byte once set-up ran.
pid_t start_app(int ready_fd, std::function<void(morquel::platform::Desktop&)> after_setup,
                std::function<bool()> hold_back) {
    pid_t pid = morquel::testing::fork_test_child();
    if (pid != 0) return pid;
    static std::function<void(morquel::platform::Desktop&)> after = std::move(after_setup);
    static int fd = ready_fd;
    gtk::Hooks hooks;
    hooks.assets = [](std::string_view) -> std::optional<morquel::assets::Served> {
        return morquel::assets::Served{"/index.html", "text/html", "<!doctype html><title>stil</title>"};
    };
    hooks.hold_back_quit = std::move(hold_back);
    hooks.setup = [](morquel::platform::Desktop& d) -> Status {
        (void)!write(fd, "r", 1);
        if (after) after(d);
        return {};
    };
    gtk::run(morquel::build_generated_context(), std::move(hooks));
}

// Hang guard only: a start on a busy machine may take long, never this long.
constexpr int kExitGuardMs = 100000;

// One byte from the child; false when it ended (the parent holds no write end)
// or sent nothing within the guard.
bool read_byte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, kExitGuardMs) == 1 && ::read(fd, &c, 1) == 1;
}

int wait_exit(pid_t pid, int ms = kExitGuardMs) {
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(QuitRequest, HeldBackWhileTheHookSaysSoThenEndsWithZero) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    int ready[2], asked[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(asked), 0);
    // The first request is held back (a recording runs), the second passes.
    pid_t pid = start_app(ready[1], nullptr, [fd = asked[1], n = 0]() mutable {
        (void)!write(fd, "q", 1);
        return ++n == 1;
    });
    close(ready[1]);
    close(asked[1]);
    morquel::testing::KillOnExit reap{pid};
    ASSERT_TRUE(read_byte(ready[0])) << "the app never finished its set-up";
    kill(pid, SIGTERM);
    ASSERT_TRUE(read_byte(asked[0])) << "the quit request never reached the hook";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "held back, yet the process ended";
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
    reap.release();  // reaped by wait_exit
}

TEST(QuitRequest, ExitFromAnotherThreadUsesItsCode) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = start_app(
        ready[1],
        [](morquel::platform::Desktop& d) {
            std::thread([&d] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                d.exit(7);
            }).detach();
        },
        [] { return false; });
    EXPECT_EQ(wait_exit(pid), 7);
}

TEST(QuitRequest, AFailedSetupEndsTheStartWith101) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    pid_t pid = morquel::testing::fork_test_child();
    if (pid == 0) {
        gtk::Hooks hooks;
        hooks.setup = [](morquel::platform::Desktop&) -> Status { return morquel::Error("default window icon"); };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    }
    EXPECT_EQ(wait_exit(pid), 101);
}

}  // namespace
