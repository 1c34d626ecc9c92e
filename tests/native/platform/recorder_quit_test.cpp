// Quitting during a recording, as a real process: SIGTERM (and the other quit
// signals) while recording exits 0 once the recording is in the vault, with
// exactly one notification on a mocked notification daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/recorder.hpp"
#include "lib/base/log.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/notify.hpp"
#include "support/fake_keychain.hpp"
#include "support/private_bus.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_child.hpp"
#include "sync/manifest.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;
constexpr const char* kChildEnv = "MORQUEL_QUIT_CHILD_DIR";
constexpr const char* kSignalEnv = "MORQUEL_QUIT_CHILD_SIGNAL";

// The app's side of the desktop that quitting touches: real notifications,
// and an exit that ends the process with its code.
class QuitDesktop final : public platform::Desktop {
public:
    void run_on_main(std::function<void()> fn) override { fn(); }
    void emit(std::string_view, const Json&) override {}
    void notify(std::string_view body) override { platform::gtk::show_notification(body); }
    void exit(int code) override {
        log::flush();
        std::_Exit(code);
    }
    void show_main_window() override {}
    Status create_tray(const platform::TrayCallbacks&) override { return {}; }
    void set_tray_state(std::string_view, std::string_view, bool) override {}
    Status register_shortcut(std::string_view, std::function<void()>) override { return {}; }
};

// The child: records, and handles quit signals the way the desktop's event
// loop does: a request without code that the app may hold back.
TEST(RecorderQuitChild, RecordsAndQuitsOnSignal) {
    const char* dir = std::getenv(kChildEnv);
    if (!dir) GTEST_SKIP() << "only as the quit test's child";
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts
    int sfd = signalfd(-1, &set, 0);

    static QuitDesktop desktop;
    static fakes::FakeKeychain keychain;
    static App app;
    app.desktop = &desktop;
    app.keychain = &keychain;
    test::start_child_recording(app, dir);
    for (;;) {
        signalfd_siginfo info{};
        if (::read(sfd, &info, sizeof info) != sizeof info) continue;
        if (!hold_back_quit(app)) std::_Exit(0);
    }
}

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

class RecorderQuit : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<test::PulseDaemon>();
        if (!daemon_->ok()) GTEST_SKIP() << "pulseaudio could not be started";
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon ontbreekt";
        bus_ = std::make_unique<testing::PrivateBus>();
        ASSERT_TRUE(bus_->ok());
        log_ = bus_->dir() + "/mock.log";
        ASSERT_GT(bus_->spawn_notification_daemon(log_), 0);
    }
    test::AudioTempDir tmp_;
    std::unique_ptr<test::PulseDaemon> daemon_;
    std::unique_ptr<testing::PrivateBus> bus_;  // stops the mocked daemon with it
    std::string log_;
};

TEST_P(RecorderQuit, SignalFinishesTheRecordingIntoTheVaultThenExitsZero) {
    const int sig = GetParam();
    auto data = tmp_ / "data";
    std::filesystem::create_directories(data);
    test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kChildEnv, data.c_str(), 1);
        execl("/proc/self/exe", "recorder_quit_test", "--gtest_filter=RecorderQuitChild.RecordsAndQuitsOnSignal",
              (char*)nullptr);
        _exit(127);
    }
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(data / "started"); }, 10s));
    std::this_thread::sleep_for(1500ms);
    kill(child, sig);
    int st = 0;
    bool ended = wait_until([&] { return waitpid(child, &st, WNOHANG) == child; }, 20s);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &st, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    const std::string id = test::slurp(data / "started");
    auto vault = data / "vault" / id;
    auto manifest = read_manifest(vault);
    ASSERT_TRUE(manifest.ok()) << manifest.error().full();
    EXPECT_FALSE(manifest->bezig);
    ASSERT_EQ(manifest->tracks.size(), 1u);
    EXPECT_EQ(manifest->tracks[0].file, "mic.wav.age");
    EXPECT_TRUE(std::filesystem::exists(vault / "mic.wav.age"));
    EXPECT_GT(manifest->duration_sec, 1.0);
    EXPECT_FALSE(std::filesystem::exists(data / "recordings" / id));

    ASSERT_TRUE(wait_until([&] { return test::slurp(log_).find("Notify") != std::string::npos; }, 5s));
    auto log = test::slurp(log_);
    EXPECT_EQ(count(log, "Notify"), 1u) << log;
    EXPECT_NE(log.find(kQuitStoredText), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, RecorderQuit, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
}  // namespace morquel
