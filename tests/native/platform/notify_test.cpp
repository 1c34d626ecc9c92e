// Notifications against a mocked notification daemon (python3-dbusmock) on a
// private D-Bus session bus of this test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/notify.hpp"

namespace gtk = morquel::platform::gtk;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_for(const std::function<bool()>& cond, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

class NotifyDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon ontbreekt";
        char tmpl[] = "/tmp/morquel-notify-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string addr_file = dir_ + "/address";
        // The bus writes its address to a file once it listens.
        bus_ = spawn({"/bin/sh", "-c",
                      "exec dbus-daemon --session --nofork --address=unix:path=" + dir_ +
                          "/bus --print-address=1 > " + addr_file});
        ASSERT_TRUE(wait_for([&] { return slurp(addr_file).find("unix:") != std::string::npos; }));
        std::string addr = slurp(addr_file);
        addr.erase(addr.find_last_not_of("\n") + 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", addr.c_str(), 1);
    }
    void TearDown() override {
        stop(mock_);
        stop(bus_);
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    void start_mock(const std::string& caps) {
        stop(mock_);
        log_ = dir_ + "/mock-" + std::to_string(++mocks_) + ".log";
        mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log_,
                       "-p", "{\"capabilities\": \"" + caps + "\"}"});
        // Ready once the daemon owns its name on our bus.
        ASSERT_TRUE(wait_for([&] {
            return std::system("dbus-send --session --dest=org.freedesktop.Notifications --print-reply "
                               "/org/freedesktop/Notifications org.freedesktop.Notifications.GetCapabilities "
                               ">/dev/null 2>&1") == 0;
        }));
    }
    std::string dir_, log_;
    pid_t bus_ = -1, mock_ = -1;
    int mocks_ = 0;
};

TEST_F(NotifyDaemon, SendsMorquelTitleAndBodyEscapedOnlyForMarkupDaemons) {
    struct Case {
        const char* caps;
        const char* expected_body;
    };
    const Case cases[] = {
        {"body body-markup", "\"Opname &lt;intake&gt; &amp; verslag gestopt\""},
        {"body", "\"Opname <intake> & verslag gestopt\""},
    };
    for (const auto& c : cases) {
        start_mock(c.caps);
        // A process of its own per daemon, as libnotify keeps what it learnt of the first.
        pid_t child = fork();
        if (child == 0) {
            gtk::show_notification("Opname <intake> & verslag gestopt");
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(wait_for([&] { return slurp(log_).find("Notify") != std::string::npos; })) << c.caps;
        std::string log = slurp(log_);
        // Notify(app_name, replaces_id, icon, summary, body, …)
        EXPECT_NE(log.find("\"Morquel\" 0 \"\" \"Morquel\" " + std::string(c.expected_body)), std::string::npos)
            << c.caps << "\n" << log;
    }
}

TEST(Notify, NoDaemonIsNoFailure) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morquel-bus", 1);
    gtk::show_notification("niemand luistert");  // returns, quietly
    SUCCEED();
}

TEST(Notify, BodyEscaping) {
    EXPECT_EQ(gtk::notification_body("a <b> & 'c' \"d\"", true), "a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;");
    EXPECT_EQ(gtk::notification_body("a <b>", false), "a <b>");
}

}  // namespace
