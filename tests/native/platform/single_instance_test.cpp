// The running instance on the session bus, met the way a second start and
// other clients of the bus meet it; and the tray host the close rule follows.
// Every D-Bus client of ours runs in a forked child: a forked copy of a
// process that has used D-Bus hangs on its first call.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/single_instance.hpp"
#include "platform/linux/tray.hpp"
#include "support/private_bus.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::testing::capture;
using morquel::testing::PrivateBus;
using morquel::testing::read_text;
using morquel::testing::wait_until;

namespace {

// Hang guard only: each wait is for something the bus or a child does.
constexpr int kInstanceGuardMs = 100000;
constexpr const char* kProbeAppId = "nl.morquel.proef";

void append_line(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

std::string bus_call(const std::string& args, int* status = nullptr) {
    return capture("gdbus call --session -t 100 " + args + " 2>&1", status);
}

bool bus_name_owned(const std::string& name) {
    return bus_call("-d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner " + name)
               .find("true") != std::string::npos;
}

// A second start, in a child of its own: its exit code says whether the
// running instance showed its window.
int second_start_shown(const std::string& app_id, const std::string& token) {
    pid_t pid = morquel::testing::fork_test_child();
    if (pid == 0) _exit(gtk::show_running_instance(app_id, token) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, ASecondStartReachesTheRunningOneOnlyToShowItsWindow) {
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    EXPECT_EQ(gtk::instance_object_path(kProbeAppId), "/nl/morquel/proef");

    // Nobody owns the name yet: the second start goes on by itself.
    EXPECT_EQ(second_start_shown(kProbeAppId, ""), 1);

    const std::string shown = bus.dir() + "/shown";
    pid_t running = morquel::testing::fork_test_child();
    if (running == 0) {
        static std::string path = shown;
        gtk::answer_later_starts(kProbeAppId, [](const std::string& token) { append_line(path, "[" + token + "]\n"); });
        g_main_loop_run(g_main_loop_new(nullptr, FALSE));
        _exit(0);
    }
    morquel::testing::KillOnExit guard{running};
    ASSERT_TRUE(wait_until([] { return bus_name_owned(kProbeAppId); }, kInstanceGuardMs));

    // The second start hands on its startup token and is told the window shows.
    EXPECT_EQ(second_start_shown(kProbeAppId, "morquel-42_TIME1234"), 0);
    EXPECT_EQ(read_text(shown), "[morquel-42_TIME1234]\n");
    EXPECT_EQ(second_start_shown(kProbeAppId, ""), 0);
    EXPECT_EQ(read_text(shown), "[morquel-42_TIME1234]\n[]\n");

    // Another client of the bus: a token that is no plain short text is not
    // handed on, and nothing but Activate is answered.
    const std::string obj = std::string("-d ") + kProbeAppId + " -o /nl/morquel/proef ";
    int st = 0;
    bus_call(obj + "-m org.freedesktop.Application.Activate \"{'desktop-startup-id': <'a b; rm -rf'>}\"", &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(wait_until([&] { return read_text(shown) == "[morquel-42_TIME1234]\n[]\n[]\n"; }, kInstanceGuardMs))
        << read_text(shown);
    for (const std::string& call :
         {std::string("-m org.freedesktop.Application.Open \"['file:///etc/passwd']\" '' '{}'"),
          std::string("-m org.freedesktop.Application.ActivateAction quit '[]' '{}'"),
          std::string("-m org.gtk.Actions.Activate quit '[]' '{}'")}) {
        std::string out = bus_call(obj + call, &st);
        EXPECT_NE(st, 0) << call << ": " << out;
    }
    EXPECT_EQ(read_text(shown), "[morquel-42_TIME1234]\n[]\n[]\n");

    // The running instance is gone: the second start goes on by itself.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    guard.release();
    ASSERT_TRUE(wait_until([] { return !bus_name_owned(kProbeAppId); }, kInstanceGuardMs));
    EXPECT_EQ(second_start_shown(kProbeAppId, ""), 1);
}

TEST(TrayHost, FollowsTheStatusNotifierWatcherOnTheSessionBus) {
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    const std::string seen = bus.dir() + "/seen";
    pid_t child = morquel::testing::fork_test_child();
    if (child == 0) {
        GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!conn) _exit(3);
        static gtk::TrayHostWatch watch;
        watch.start(conn);
        // Each change once, as 0 (no host) or 1 (host), starting with the state before the bus answered.
        int last = -1;
        for (;;) {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            int now = watch.present() ? 1 : 0;
            if (now != last) append_line(seen, std::to_string(now));
            last = now;
            g_usleep(10000);
        }
    }
    morquel::testing::KillOnExit guard{child};
    ASSERT_TRUE(wait_until([&] { return read_text(seen) == "0"; }, kInstanceGuardMs));
    pid_t watcher = bus.spawn_tray_watcher();
    EXPECT_TRUE(wait_until([&] { return read_text(seen) == "01"; }, kInstanceGuardMs)) << read_text(seen);
    bus.stop(watcher);
    EXPECT_TRUE(wait_until([&] { return read_text(seen) == "010"; }, kInstanceGuardMs)) << read_text(seen);
}

}  // namespace
