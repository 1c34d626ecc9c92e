// Notifications against a mocked notification daemon (python3-dbusmock) on a
// private D-Bus session bus of this test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/notify.hpp"
#include "support/private_bus.hpp"
#include "support/test_fork.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::testing::PrivateBus;
using morquel::testing::read_text;
using morquel::testing::wait_until;

namespace {

// libnotify and GIO keep the session bus they first met for the life of the
// process, and a forked copy of a process that has used D-Bus hangs on its
// first call. So every notification is shown by a fresh process (this
// program once more), and this one never touches the bus: a test that ran
// here before would leave a bus connection behind, and the next run, under
// --gtest_repeat or another order, would hang on it.
int show_in_fresh_process(const std::string& body) {
    return morquel::testing::run_test_in_fresh_process("NotifyChild.ShowsOne", {{"MORQUEL_NOTIFY_CHILD_BODY", body}});
}

TEST(NotifyChild, ShowsOne) {
    const char* body = std::getenv("MORQUEL_NOTIFY_CHILD_BODY");
    if (!body) GTEST_SKIP() << "only as the notification test's child";
    gtk::show_notification(body);
    _exit(0);
}

TEST(Notify, SendsMorquelTitleAndBodyEscapedOnlyForMarkupDaemons) {
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    struct Case {
        const char* caps;
        const char* expected_body;
    };
    const Case cases[] = {
        {"body body-markup", "\"Opname &lt;intake&gt; &amp; verslag gestopt\""},
        {"body", "\"Opname <intake> & verslag gestopt\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        std::string log = bus.dir() + "/daemon-" + std::to_string(++n) + ".log";
        pid_t daemon = bus.spawn_notification_daemon(log, c.caps);
        ASSERT_GT(daemon, 0);
        // A process of its own per daemon, as libnotify keeps what it learnt of the first.
        ASSERT_EQ(show_in_fresh_process("Opname <intake> & verslag gestopt"), 0);
        ASSERT_TRUE(wait_until([&] { return read_text(log).find("Notify") != std::string::npos; })) << c.caps;
        // Notify(app_name, replaces_id, icon, summary, body, …)
        EXPECT_NE(read_text(log).find("\"Morquel\" 0 \"\" \"Morquel\" " + std::string(c.expected_body)),
                  std::string::npos)
            << c.caps << "\n"
            << read_text(log);
        bus.stop(daemon);
    }
}

TEST(Notify, NoDaemonIsNoFailure) {
    PrivateBus bus;  // a bus on which nobody shows notifications
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    EXPECT_EQ(show_in_fresh_process("niemand luistert"), 0);  // returns, quietly
}

// The end of the process waits for notifications on their way, but only for
// as long as it is told: a daemon that hangs (stopped, its bus name still
// taken) does not hold the quit. The child is a fresh process (this program
// once more): a forked copy of a process that has used D-Bus hangs on it.
TEST(NotifyChild, SettlesThreeNotifications) {
    const char* log = std::getenv("MORQUEL_NOTIFY_CHILD_LOG");
    const char* daemon_pid = std::getenv("MORQUEL_NOTIFY_CHILD_DAEMON");
    if (!log || !daemon_pid) GTEST_SKIP() << "only as the notification test's child";
    const pid_t daemon = std::atoi(daemon_pid);
    // 1: delivered once settled; 2: a hung daemon, the limit comes first; 3: then it answers.
    gtk::show_notification_soon("eerste melding");
    bool first = gtk::settle_notifications(std::chrono::minutes(1));
    bool delivered = read_text(log).find("eerste melding") != std::string::npos;
    kill(daemon, SIGSTOP);
    gtk::show_notification_soon("tweede melding");
    bool hung = gtk::settle_notifications(std::chrono::milliseconds(300));
    kill(daemon, SIGCONT);
    bool after = gtk::settle_notifications(std::chrono::minutes(1));
    _exit((first && delivered ? 1 : 0) | (!hung ? 2 : 0) | (after ? 4 : 0));
}

TEST(Notify, SettlingWaitsForTheDaemonButNotPastItsLimit) {
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    std::string log = bus.dir() + "/daemon.log";
    pid_t daemon = bus.spawn_notification_daemon(log);
    ASSERT_GT(daemon, 0);
    pid_t child = fork();
    if (child == 0) {
        setenv("MORQUEL_NOTIFY_CHILD_LOG", log.c_str(), 1);
        setenv("MORQUEL_NOTIFY_CHILD_DAEMON", std::to_string(daemon).c_str(), 1);
        execl("/proc/self/exe", "notify_test", "--gtest_filter=NotifyChild.SettlesThreeNotifications",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 1) << "de eerste melding was niet bij de dienst toen het wachten klaar was";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 2) << "het wachten op een hangende dienst hield zich niet aan zijn grens";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 4) << "de tweede melding kwam niet aan nadat de dienst weer antwoordde";
    bus.stop(daemon);
}

TEST(Notify, BodyEscaping) {
    EXPECT_EQ(gtk::notification_body("a <b> & 'c' \"d\"", true), "a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;");
    EXPECT_EQ(gtk::notification_body("a <b>", false), "a <b>");
}

}  // namespace
