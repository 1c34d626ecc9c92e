// A recording process killed mid-recording leaves a track that the header
// repair of crash recovery turns into a valid WAV with the audio up to the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "lib/setup.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/fake_desktop.hpp"
#include "support/pulse_daemon.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildEnv = "MORQUEL_CRASH_CHILD_DIR";

// Runs only as the child the crash test starts: records until it is killed.
TEST(RecorderCrashChild, RecordsUntilKilled) {
    const char* dir = std::getenv(kChildEnv);
    if (!dir) GTEST_SKIP() << "only as the crash test's child";
    static fakes::FakeDesktop desktop;
    static auto host = platform::make_pulse_audio_host();
    static App app;
    app.desktop = &desktop;
    app.audio = host.get();
    app.state = std::make_shared<AppState>();
    app.state->data_dir = dir;
    app.state->is_primary = true;
    RecordingMeta meta;
    meta.capture_system = false;
    auto r = start_recording_capture(app, meta, std::string("Testmicrofoon"));
    if (!r.ok()) {
        std::fprintf(stderr, "start failed: %s\n", r.error().full().c_str());
        std::_Exit(3);
    }
    std::FILE* f = std::fopen((std::string(dir) + "/started").c_str(), "w");
    std::fputs(r->local_id.c_str(), f);
    std::fclose(f);
    for (;;) ::pause();
}

TEST(RecorderCrash, KilledRecordingLeavesARepairableTrack) {
    test::PulseDaemon daemon;
    if (!daemon.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    test::AudioTempDir data;
    test::PipeFeeder feeder(daemon.fifo(), test::speech_16k(), true);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kChildEnv, data.path().c_str(), 1);
        ::execl("/proc/self/exe", "recorder_crash_test", "--gtest_filter=RecorderCrashChild.RecordsUntilKilled",
                (char*)nullptr);
        ::_exit(127);
    }
    auto started = data / "started";
    for (int i = 0; i < 200 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(started)) << "the child did not start recording";
    std::this_thread::sleep_for(12s);
    ::kill(child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));

    auto folder = data / "recordings" / test::slurp(started);
    auto wav_path = folder / "mic.wav";
    EXPECT_TRUE(std::filesystem::exists(folder / "meta.json"));
    EXPECT_FALSE(wav::wav_file_in_use(wav_path));  // the dead writer's lock is gone
    auto repaired = wav::repair_wav_header(wav_path);
    ASSERT_TRUE(repaired.ok()) << repaired.error().full();
    EXPECT_TRUE(repaired->has_audio);
    EXPECT_GE(repaired->duration_sec, 11.0);
    EXPECT_LE(repaired->duration_sec, 12.5);
    auto soxi = test::run_command("soxi -D '" + wav_path.string() + "'");
    ASSERT_EQ(soxi.status, 0);
    EXPECT_NEAR(std::stod(soxi.out), repaired->duration_sec, 0.01);
}

}  // namespace
}  // namespace morquel
