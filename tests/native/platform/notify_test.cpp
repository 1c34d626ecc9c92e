// Notifications against a mocked notification daemon (python3-dbusmock) on a
// private D-Bus session bus of this test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
        pid_t child = morquel::testing::fork_test_child();
        if (child == 0) {
            gtk::show_notification("Opname <intake> & verslag gestopt");
            _exit(0);
        }
        waitpid(child, nullptr, 0);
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
    gtk::show_notification("niemand luistert");  // returns, quietly
    SUCCEED();
}

TEST(Notify, BodyEscaping) {
    EXPECT_EQ(gtk::notification_body("a <b> & 'c' \"d\"", true), "a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;");
    EXPECT_EQ(gtk::notification_body("a <b>", false), "a <b>");
}

}  // namespace
