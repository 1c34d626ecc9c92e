// Quitting during a recording, as a real process on the real GTK desktop:
// SIGTERM (and the other quit signals) while recording exits 0 once the
// recording is in the vault, with exactly one notification on a mocked
// notification daemon; also when the quit comes while the start still holds
// the recorder lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio/recorder.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/eventually.hpp"
#include "support/fake_keychain.hpp"
#include "support/forwarding_audio_host.hpp"
#include "support/private_bus.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_child.hpp"
#include "support/test_fork.hpp"
#include "sync/manifest.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;
namespace gtk = platform::gtk;
constexpr const char* kQuitChildEnv = "MORQUEL_QUIT_CHILD_DIR";

// The pulse host, whose first capture stream waits until the quit request has
// been handled: the start then holds the recorder lock while the quit comes.
class HeldStartHost final : public test::ForwardingAudioHost {
public:
    using ForwardingAudioHost::ForwardingAudioHost;
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice& d,
                                                                      const platform::InputConfig& c,
                                                                      platform::DataCallback on_data,
                                                                      platform::ErrorCallback on_error) override {
        if (!asked_) {
            asked_ = true;
            ::kill(::getpid(), SIGTERM);  // as the session's end would, mid-start
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return quit_handled_; });
        }
        return inner_.build_input_stream(d, c, std::move(on_data), std::move(on_error));
    }
    void quit_handled() {
        std::lock_guard l(m_);
        quit_handled_ = true;
        cv_.notify_all();
    }

private:
    bool asked_ = false;  // the writer thread only
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_handled_ = false;
};

// The child: the app's desktop with the app's quit hooks, recording from the
// audio server. With `held_start`, the quit signal comes while the start runs.
void run_quitting_app(const std::string& dir, bool held_start) {
    static fakes::FakeKeychain keychain;
    static App app;
    static std::string data = dir;
    static bool held = held_start;
    static auto pulse = platform::make_pulse_audio_host();
    static HeldStartHost host(*pulse);
    app.keychain = &keychain;
    // The recorder gives a track's first block 2 s; on a loaded machine the
    // audio server (and, mid-start, the main loop's handling of the signal)
    // can take longer, and a start that gives up is not what these cases are
    // about. Their start waits on a limit that does not run out.
    audio::recorder_timing().start_deadline = [](audio::Duration) { return audio::TimePoint::max(); };
    gtk::Hooks hooks;
    hooks.assets = [](std::string_view) -> std::optional<assets::Served> {
        return assets::Served{"/index.html", "text/html", "<!doctype html><title>stil</title>"};
    };
    hooks.hold_back_quit = [] {
        bool held_back = hold_back_quit(app);
        host.quit_handled();
        return held_back;
    };
    hooks.on_exit = [] { finalise_recording_at_quit(app); };
    hooks.setup = [](platform::Desktop& d) -> Status {
        app.desktop = &d;
        if (!held) {
            test::start_child_recording(app, data);
            return {};
        }
        app.audio = &host;
        app.state = std::make_shared<AppState>();
        app.state->data_dir = data;
        app.state->is_primary = true;
        std::thread([] {
            RecordingMeta meta;
            meta.capture_system = false;
            auto r = start_recording_capture(app, meta, std::string(test::kTestMicName));
            if (!r.ok()) std::ofstream(data + "/start-failed") << r.error().full();
        }).detach();
        return {};
    };
    gtk::run(build_generated_context(), std::move(hooks));
}

TEST(RecorderQuitChild, RecordsAndQuitsOnSignal) {
    const char* dir = std::getenv(kQuitChildEnv);
    if (!dir) GTEST_SKIP() << "only as the quit test's child";
    run_quitting_app(dir, false);
}

TEST(RecorderQuitChild, QuitSignalWhileTheStartHoldsTheLock) {
    const char* dir = std::getenv(kQuitChildEnv);
    if (!dir) GTEST_SKIP() << "only as the quit test's child";
    run_quitting_app(dir, true);
}

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

class RecorderQuit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
        daemon_ = std::make_unique<test::PulseDaemon>();
        if (!daemon_->ok()) GTEST_SKIP() << "pulseaudio could not be started";
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon ontbreekt";
        bus_ = std::make_unique<testing::PrivateBus>();
        ASSERT_TRUE(bus_->ok());
        log_ = bus_->dir() + "/mock.log";
        ASSERT_GT(bus_->spawn_notification_daemon(log_), 0);
        data_ = tmp_ / "data";
        std::filesystem::create_directories(data_);
    }

    // This test program once more, as the child case `child_case`.
    pid_t start_child(const char* child_case) {
        pid_t child = fork();
        if (child == 0) {
            setenv(kQuitChildEnv, data_.c_str(), 1);
            std::string filter = std::string("--gtest_filter=RecorderQuitChild.") + child_case;
            execl("/proc/self/exe", "recorder_quit_test", filter.c_str(), (char*)nullptr);
            _exit(127);
        }
        return child;
    }

    // The exit code, or -1 when the child was killed by a signal. A child
    // that hangs is the test runner's to end: finishing into the vault takes
    // as long as the machine makes it.
    static int wait_exit(pid_t child) {
        int st = 0;
        if (waitpid(child, &st, 0) != child) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // The one recording in the vault, finished, with its microphone track;
    // nothing left in the working folder.
    void expect_finished_into_the_vault(const std::string& id, double at_least_sec) {
        auto vault = data_ / "vault" / id;
        auto manifest = read_manifest(vault);
        ASSERT_TRUE(manifest.ok()) << manifest.error().full();
        EXPECT_FALSE(manifest->bezig);
        ASSERT_EQ(manifest->tracks.size(), 1u);
        EXPECT_EQ(manifest->tracks[0].file, "mic.wav.age");
        EXPECT_TRUE(std::filesystem::exists(vault / "mic.wav.age"));
        EXPECT_GE(manifest->duration_sec, at_least_sec);
        EXPECT_FALSE(std::filesystem::exists(data_ / "recordings" / id));
    }

    // What the process said before it ended reached the daemon: exactly once
    // in what the daemon logged after `from` bytes.
    void expect_one_notification(const std::string& body, size_t from = 0) {
        auto logged = [&] { return test::slurp(log_).substr(std::min(from, test::slurp(log_).size())); };
        ASSERT_TRUE(test::eventually([&] { return logged().find("Notify") != std::string::npos; }))
            << "geen melding bij de meldingendienst aangekomen";
        auto log = logged();
        EXPECT_EQ(count(log, "Notify"), 1u) << log;
        EXPECT_NE(log.find(body), std::string::npos) << log;
    }

    test::AudioTempDir tmp_;
    std::unique_ptr<test::PulseDaemon> daemon_;
    std::unique_ptr<testing::PrivateBus> bus_;  // stops the mocked daemon with it
    std::string log_;
    std::filesystem::path data_;
};

TEST_F(RecorderQuit, EachQuitSignalFinishesTheRecordingIntoTheVaultAndTellsTheUser) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        const size_t logged_before = test::slurp(log_).size();  // the daemon keeps its file open
        test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
        pid_t child = start_child("RecordsAndQuitsOnSignal");
        ASSERT_GE(child, 0);
        testing::KillOnExit reap{child};
        ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(data_ / "started"); }));
        std::this_thread::sleep_for(1500ms);
        kill(child, sig);
        EXPECT_EQ(wait_exit(child), 0);
        reap.release();
        expect_finished_into_the_vault(test::slurp(data_ / "started"), 1.0);
        expect_one_notification(kQuitStoredText, logged_before);
    }
}

// SIGTERM while the start still holds the recorder lock (the flag of a running
// recording is set only at its end): the quit is not held back, and the exit
// step finishes the recording once the start is done.
TEST_F(RecorderQuit, ASignalDuringTheStartStillFinishesTheRecording) {
    test::PipeFeeder feeder(daemon_->fifo(), test::speech_16k(), true);
    pid_t child = start_child("QuitSignalWhileTheStartHoldsTheLock");
    ASSERT_GE(child, 0);
    testing::KillOnExit reap{child};
    EXPECT_EQ(wait_exit(child), 0);
    reap.release();
    const std::string start_failure = test::slurp(data_ / "start-failed");
    ASSERT_EQ(start_failure, "") << "de opname startte niet";
    std::vector<std::string> kept;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data_ / "vault", ec)) kept.push_back(e.path().filename());
    ASSERT_EQ(kept.size(), 1u) << "geen opname in de kluis";
    expect_finished_into_the_vault(kept[0], 0.0);
    expect_one_notification(kQuitStoredText);
}

}  // namespace
}  // namespace morquel
