// A recording process killed mid-recording: crash recovery leaves it alone
// while it lives and afterwards restores its track into the vault with the
// audio up to the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "lib/shell/setup.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_keychain.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_child.hpp"
#include "sync/manifest.hpp"
#include "sync/recovery.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCrashChildEnv = "MORQUEL_CRASH_CHILD_DIR";

// Runs only as the child the crash test starts: records until it is killed.
TEST(RecorderCrashChild, RecordsUntilKilled) {
    const char* dir = std::getenv(kCrashChildEnv);
    if (!dir) GTEST_SKIP() << "only as the crash test's child";
    static fakes::FakeDesktop desktop;
    static App app;
    app.desktop = &desktop;
    test::start_child_recording(app, dir);
    for (;;) ::pause();
}

TEST(RecorderCrash, KilledRecordingIsRestoredByCrashRecovery) {
    test::PulseDaemon daemon;
    if (!daemon.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    test::AudioTempDir data;
    test::PipeFeeder feeder(daemon.fifo(), test::speech_16k(), true);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kCrashChildEnv, data.path().c_str(), 1);
        ::execl("/proc/self/exe", "recorder_crash_test", "--gtest_filter=RecorderCrashChild.RecordsUntilKilled",
                (char*)nullptr);
        ::_exit(127);
    }
    auto started = data / "started";
    ASSERT_TRUE(test::eventually([&] { return !test::slurp(started).empty(); })) << "the child did not start recording";
    const std::string id = test::slurp(started);
    auto folder = data / "recordings" / id;
    // Progress is read off the disk, not the clock: a busy machine only takes longer.
    auto on_disk = [&] {
        std::error_code ec;
        auto n = std::filesystem::file_size(folder / "mic.wav", ec);
        return ec ? 0u : n;
    };
    ASSERT_TRUE(test::eventually([&] { return on_disk() >= 44 + 2 * 32000; }));
    // A second instance's recovery must never take a live recording.
    fakes::FakeKeychain keychain;
    auto during = recover_crashed_recordings(data.path(), keychain);
    ASSERT_TRUE(during.ok()) << during.error().full();
    EXPECT_TRUE(during->empty());
    ASSERT_TRUE(test::eventually([&] { return on_disk() >= 44 + 4 * 32000; }));
    ::kill(child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));

    EXPECT_TRUE(std::filesystem::exists(folder / "meta.json"));
    EXPECT_FALSE(wav::wav_file_in_use(folder / "mic.wav"));  // the dead writer's lock is gone
    // What the killed writer left on disk is what must come back.
    const std::string left = test::slurp(folder / "mic.wav");
    auto left_info = wav::parse_wav(left);
    ASSERT_TRUE(left_info.ok()) << left_info.error().full();
    // The header of a live file announces no length yet: every byte after it is audio.
    std::string left_audio = left.substr(left_info->data_offset);
    left_audio.resize(left_audio.size() / 2 * 2);

    auto restored = recover_crashed_recordings(data.path(), keychain);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_EQ(*restored, std::vector<std::string>{id});
    auto m = read_manifest(data / "vault" / id);
    ASSERT_TRUE(m.ok()) << m.error().full();
    EXPECT_NEAR(m->duration_sec, static_cast<double>(left_audio.size() / 2) / 16000.0, 1e-6);
    EXPECT_LE(left_audio.size(), feeder.fed_bytes());               // never more than the microphone gave
    EXPECT_EQ(m->meta.capture_system, std::optional<bool>(false));  // the real meta.json, no placeholder
    auto plain = decrypt_vault_file(keychain, data / "vault" / id / "mic.wav.age");
    ASSERT_TRUE(plain.ok()) << plain.error().full();
    auto info = wav::parse_wav(*plain);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->data_available, left_audio.size());
    EXPECT_TRUE(plain->compare(info->data_offset, info->data_available, left_audio) == 0)
        << "the restored track holds other samples than the file the writer left";
    auto path = data / "restored.wav";
    std::ofstream(path, std::ios::binary).write(plain->data(), static_cast<std::streamsize>(plain->size()));
    auto soxi = test::run_command("soxi -D '" + path.string() + "'");
    ASSERT_EQ(soxi.status, 0);
    EXPECT_NEAR(std::stod(soxi.out), m->duration_sec, 0.01);
}

}  // namespace
}  // namespace morquel
