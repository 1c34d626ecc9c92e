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

#include <filesystem>

#include "lib/config/config_record.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/gtk_child.hpp"
#include "support/private_bus.hpp"
#include "support/private_display.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fork.hpp"
#include "support/test_paths.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::Json;
using morquel::Status;
using morquel::testing::wait_until;

namespace {

using morquel::testing::have_display;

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

// The app itself, started the way a user's session would start it, in an
// environment that lacks one thing: it says what is wrong, in Dutch, and writes
// nothing into a shared temporary folder.
TEST(StartFailure, TheAppSaysWhatIsMissingAndWritesNothingIntoTheSharedTemporaryFolder) {
    namespace fs = std::filesystem;
    const fs::path app = fs::path(MORQUEL_BINARY_DIR) / "morquel-client";
    if (!fs::exists(app)) GTEST_SKIP() << "morquel-client is niet gebouwd";
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    morquel::test::TempDir tmp("morquel-start");
    // GTK starts (or asks the session bus for) an accessibility bus and names
    // it on the display's root window. On the suites' shared display, a bus
    // in this test's folder would stay named there after the folder is gone,
    // and every later webview would try it; and without the session's bus
    // address, the bus GTK autolaunches itself would outlive the test.
    morquel::testing::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb startte niet";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string session_bus = std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus ? bus : "disabled:");
    struct Case {
        const char* name;
        std::vector<std::string> env;  // besides PATH and TMPDIR
        const char* said;
    };
    const std::string home = (tmp / "thuis").string();
    const std::string data = (tmp / "data").string();
    const Case cases[] = {
        {"geen beeldscherm",
         {"HOME=" + home},
         "kon de Morquel-client niet starten: geen beeldscherm beschikbaar "
         "(DISPLAY/WAYLAND_DISPLAY)"},
        // Without HOME there is no folder of the user's own for the log.
        {"geen HOME",
         {"DISPLAY=" + display.name(), session_bus, "XDG_DATA_HOME=" + data, "XDG_CACHE_HOME=" + data},
         "kan app-datamap niet bepalen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shared = tmp / (std::string("tmp-") + c.name);
        fs::create_directories(shared);
        // `timeout` only turns an app that starts after all into a failure instead of a hang.
        std::vector<std::string> argv = {
            "timeout", "-s", "KILL", "100", "env", "-i", "PATH=/usr/bin:/bin", "TMPDIR=" + shared.string()};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.push_back(app.string());
        auto r = morquel::test::run_process(argv);
        EXPECT_EQ(r.exit_code, 101) << r.err;
        // Its own line; GTK or WebKit may warn around it in English, we never do.
        EXPECT_NE(("\n" + r.err).find("\n" + std::string(c.said) + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Failed to setup app"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(shared / "nl.morquel.client"));
    }
}

}  // namespace
