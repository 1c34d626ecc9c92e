// The recorder against a real PulseAudio daemon: a virtual microphone fed
// with speech, taken away and brought back, muted.
#include "audio/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "audio/convert.hpp"
#include "audio/finalise.hpp"
#include "audio/stop.hpp"
#include "audio/wav.hpp"
#include "lib/shell/quit.hpp"
#include "lib/shell/setup.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_keychain.hpp"
#include "support/forwarding_audio_host.hpp"
#include "support/held_watch_clock.hpp"
#include "support/private_bus.hpp"
#include "support/pulse_daemon.hpp"
#include "sync/manifest.hpp"
#include "sync/sync_loop.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<test::PulseDaemon>();
        if (!daemon_->ok()) GTEST_SKIP() << "pulseaudio could not be started";
        host_ = platform::make_pulse_audio_host();
        app_.desktop = &desktop_;
        app_.audio = host_.get();
        app_.keychain = &keychain_;
        app_.state = std::make_shared<AppState>();
        app_.state->data_dir = dir_.path();
        app_.state->is_primary = true;
        audio::recorder_timing().watch = clock_;
        // A start gives the microphone's first block 2 s; on a loaded machine
        // the audio server can take longer. Only the case on that limit
        // lets it run out.
        audio::recorder_timing().start_deadline = [](audio::Duration) { return audio::TimePoint::max(); };
    }
    void TearDown() override {
        if (app_.state && app_.state->recorder.lock()->active) (void)stop_recording_tracks(app_);
        // Watchers hold the desktop; they end at the stop's wake-up.
        EXPECT_TRUE(test::eventually([] { return running_watchers() == 0; }));
        audio::recorder_timing().watch = nullptr;
        audio::recorder_timing().start_deadline = nullptr;
        update_installing() = false;
    }
    // Feeds one value over and over (a marker that speech never holds for long).
    std::unique_ptr<test::PipeFeeder> feed_constant(int16_t v) {
        return std::make_unique<test::PipeFeeder>(daemon_->fifo(), std::vector<int16_t>(320, v), true);
    }
    // Whether the samples the writer put on disk so far include `v`.
    static bool on_disk(const std::filesystem::path& wav, int16_t v) {
        auto bytes = test::slurp(wav);
        for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, bytes.data() + i, 2);
            if (s == v) return true;
        }
        return false;
    }
    static int16_t converted(int16_t v) { return audio::f32_to_i16(v / 32768.0f); }
    RecordingMeta mic_only() {
        RecordingMeta m;
        m.capture_system = false;
        return m;
    }
    std::filesystem::path recordings() const { return dir_ / "recordings"; }
    size_t recording_folders() const {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(recordings(), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    // Starts with a feeder running, so the microphone answers.
    Result<StartedRecording> start_fed(const RecordingMeta& meta, std::optional<std::string> mic = std::nullopt) {
        feeder_ = std::make_unique<test::PipeFeeder>(daemon_->fifo(), test::speech_16k(), true);
        return start_recording_capture(app_, meta, mic);
    }
    std::vector<std::string> event_names() {
        std::lock_guard g(desktop_.m);
        std::vector<std::string> out;
        for (auto& e : desktop_.events)
            if (e.event.rfind("morquel://opname-", 0) == 0) out.push_back(e.event + " " + e.payload.get<std::string>());
        return out;
    }
    test::AudioTempDir dir_;
    std::unique_ptr<test::PulseDaemon> daemon_;
    std::unique_ptr<platform::AudioHost> host_;
    fakes::FakeDesktop desktop_;
    fakes::FakeKeychain keychain_;
    App app_;
    std::unique_ptr<test::PipeFeeder> feeder_;
    std::shared_ptr<test::HeldWatchClock> clock_ = std::make_shared<test::HeldWatchClock>();
};

// A steady feed: the microphone track holds every fed sample (converted
// once), in order. A marker value runs before and after the speech, so the
// test knows when all of the speech has passed without timing anything.
TEST_F(RecorderTest, SteadyFeedIsRecordedSampleForSample) {
    const auto& speech = test::speech_16k();
    std::vector<int16_t> piece(speech.begin(), speech.begin() + 3 * 16000);
    constexpr int16_t kBefore = 12345, kAfter = -12345;
    auto lead = feed_constant(kBefore);
    auto s = start_recording_capture(app_, mic_only(), "Testmicrofoon");
    ASSERT_TRUE(s.ok()) << s.error().full();
    lead.reset();
    {
        test::PipeFeeder feeder(daemon_->fifo(), piece);
        ASSERT_TRUE(test::eventually([&] { return feeder.finished(); }));
    }
    auto trail = feed_constant(kAfter);
    const auto wav_path = recordings() / s->local_id / "mic.wav";
    ASSERT_TRUE(test::eventually([&] { return on_disk(wav_path, converted(kAfter)); }));
    EXPECT_FALSE(s->capture_system);
    EXPECT_EQ(desktop_.tooltip, "Morquel — NEEMT OP");
    EXPECT_TRUE(app_.state->recording_active);
    {
        auto slot = app_.state->recorder.lock();
        ASSERT_TRUE(slot->local_id && slot->started_at);
        EXPECT_EQ(*slot->local_id, s->local_id);
        EXPECT_GE(std::stoull(*slot->started_at), std::stoull(*slot->local_id));
    }
    auto meta = test::slurp(recordings() / s->local_id / "meta.json");
    EXPECT_NE(meta.find("\"started_at\""), std::string::npos) << meta;
    // The writer holds its file for the whole recording.
    EXPECT_TRUE(wav::wav_file_in_use(recordings() / s->local_id / "mic.wav"));

    clock_->advance(3900ms);
    auto stopped = stop_recording_tracks(app_);
    trail.reset();
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    app_.state->finalising = false;
    EXPECT_EQ(stopped->recorded_files, std::vector<std::string>{"mic.wav"});
    EXPECT_TRUE(stopped->failed_tracks.empty());
    EXPECT_FALSE(stopped->afgekapt);
    EXPECT_FALSE(app_.state->recording_active);
    EXPECT_EQ(desktop_.tooltip, "Morquel — klaar om op te nemen");
    EXPECT_FALSE(wav::wav_file_in_use(stopped->work_dir / "mic.wav"));

    std::vector<int16_t> want;
    for (auto v : piece) want.push_back(converted(v));
    auto got = test::read_track_samples(stopped->work_dir / "mic.wav");
    auto first = std::find_if(got.begin(), got.end(), [&](int16_t v) { return v != converted(kBefore); });
    auto last = std::find_if(got.rbegin(), got.rend(), [&](int16_t v) { return v != converted(kAfter); }).base();
    ASSERT_LT(first, last);
    std::vector<int16_t> middle(first, last);
    EXPECT_EQ(middle.size(), want.size());
    EXPECT_TRUE(middle == want);
    EXPECT_NEAR(stopped->duration_sec, 3.9, 1e-9);
}

TEST_F(RecorderTest, StartFailuresLeaveNothingBehind) {
    // No feeder: the pipe source delivers nothing, and the limit runs out.
    audio::recorder_timing().start_deadline = nullptr;
    auto r = start_recording_capture(app_, mic_only(), std::nullopt);
    audio::recorder_timing().start_deadline = [](audio::Duration) { return audio::TimePoint::max(); };
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(),
              "opname niet gestart: mic: de bron reageert niet op tijd — probeer het opnieuw, of kies een andere "
              "microfoon");
    EXPECT_EQ(recording_folders(), 0u);
    EXPECT_FALSE(app_.state->recorder.lock()->active);
    EXPECT_FALSE(app_.state->recording_active);

    update_installing() = true;
    r = start_fed(mic_only());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), kUpdateInstallingText);
    update_installing() = false;

    app_.state->is_primary = false;
    r = start_fed(mic_only());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), kSecondInstanceText);
    app_.state->is_primary = true;

    ASSERT_TRUE(daemon_->unload_mic());
    r = start_fed(mic_only(), "Testmicrofoon");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "opname niet gestart: mic: geen microfoon gevonden");
    EXPECT_EQ(recording_folders(), 0u);
}

TEST_F(RecorderTest, SecondStartIsRefusedAndChangesNothing) {
    auto first = start_fed(mic_only());
    ASSERT_TRUE(first.ok()) << first.error().full();
    auto second = start_recording_capture(app_, mic_only(), std::nullopt);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full(), kAlreadyRecordingText);
    EXPECT_EQ(*app_.state->recorder.lock()->local_id, first->local_id);
    EXPECT_EQ(recording_folders(), 1u);
}

// A host that cannot capture the computer's sound (the macOS build without
// its ScreenCaptureKit option): the recording runs with the microphone alone
// and keeps no empty system track behind.
TEST_F(RecorderTest, RefusedSystemTrackIsSkippedWithoutAPhantomFile) {
    test::ForwardingAudioHost mic_only_host(*host_);
    app_.audio = &mic_only_host;
    RecordingMeta meta;  // capture_system absent: asked for
    auto r = start_fed(meta);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(r->capture_system);
    auto folder = recordings() / r->local_id;
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(folder / "system.wav"); }));
    EXPECT_EQ(app_.state->recorder.lock()->active->tracks.size(), 1u);
    auto stopped = stop_recording_tracks(app_);
    app_.audio = host_.get();
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped->recorded_files, std::vector<std::string>{"mic.wav"});
}

// The clock is the test's, so the figures are exact; the audio fed while
// paused is a marker value of its own, which the track must not hold in full.
TEST_F(RecorderTest, PauseAndResumeKeepThePauseOutOfTheClock) {
    auto idle = pause_recording(app_);
    EXPECT_EQ(idle.error().full(), kNotRecordingText);
    EXPECT_TRUE(idle.error().is<NotRecording>());
    constexpr int16_t kPlaying = 12345, kPaused = -12345, kResumed = 23456;
    auto feeder = feed_constant(kPlaying);
    auto r = start_recording_capture(app_, mic_only(), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().full();
    const auto wav_path = recordings() / r->local_id / "mic.wav";
    clock_->advance(500ms);
    auto p1 = pause_recording(app_);
    ASSERT_TRUE(p1.ok());
    EXPECT_TRUE(*p1);
    EXPECT_FALSE(*pause_recording(app_));
    feeder = feed_constant(kPaused);
    clock_->advance(1200ms);
    auto st = recorder_status(app_);
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->paused);
    EXPECT_NEAR(st->elapsed_sec, 0.5, 1e-9);  // frozen while paused
    std::this_thread::sleep_for(2s);          // audio keeps coming while paused
    const size_t fed_while_paused = feeder->fed_bytes() / 2;
    feeder = feed_constant(kResumed);
    EXPECT_TRUE(*resume_recording(app_));
    EXPECT_FALSE(*resume_recording(app_));
    ASSERT_TRUE(test::eventually([&] { return on_disk(wav_path, converted(kResumed)); }));
    clock_->advance(500ms);
    auto stopped = stop_recording_tracks(app_);
    feeder.reset();
    ASSERT_TRUE(stopped.ok());
    EXPECT_NEAR(stopped->duration_sec, 1.0, 1e-9);
    auto samples = test::read_track_samples(stopped->work_dir / "mic.wav");
    auto count = [&](int16_t v) { return std::count(samples.begin(), samples.end(), converted(v)); };
    EXPECT_GT(count(kPlaying), 0);
    EXPECT_GT(count(kResumed), 0);
    EXPECT_LT(static_cast<size_t>(count(kPaused)), fed_while_paused);
    EXPECT_EQ(resume_recording(app_).error().full(), kNotRecordingText);
}

// The only microphone goes away and comes back: silence over the gap, "weg"
// then "terug" with their notifications, the track rebuilt, and "mic" among
// the failed tracks at the stop while its file is kept.
TEST_F(RecorderTest, LostSourceIsRebuiltWithEventsInOrder) {
    auto r = start_fed(mic_only(), "Testmicrofoon");
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(daemon_->unload_mic());
    auto lost = [&] { return app_.state->recorder.lock()->active->tracks[0].flags->lost.load(); };
    EXPECT_TRUE(test::eventually(lost));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(daemon_->load_mic());
    EXPECT_TRUE(test::eventually([&] { return !lost(); }));
    EXPECT_TRUE(test::eventually([&] { return event_names().size() >= 2; }));
    std::this_thread::sleep_for(500ms);
    auto stopped = stop_recording_tracks(app_);
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"morquel://opname-spoor-weg mic", "morquel://opname-spoor-terug mic"}));
    {
        std::lock_guard g(desktop_.m);
        EXPECT_EQ(desktop_.notifications,
                  (std::vector<std::string>{
                      "De microfoon is weggevallen tijdens de opname. Morquel probeert het opnieuw — controleer je "
                      "headset.",
                      "De microfoon is terug; de opname loopt door."}));
    }
    EXPECT_EQ(stopped->recorded_files, std::vector<std::string>{"mic.wav"});
    EXPECT_EQ(stopped->failed_tracks, std::vector<std::string>{"mic"});
    auto samples = test::read_track_samples(stopped->work_dir / "mic.wav");
    // The gap of about 3 s or more stands in the file as a run of zeros.
    size_t run = 0, longest = 0;
    for (auto s : samples) {
        run = s == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GT(longest, static_cast<size_t>(2.5 * 16000));
}

TEST_F(RecorderTest, MutedMicrophoneIsReportedSilentThenSounding) {
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    daemon_->mute_mic(true);
    // Each change must last one look of the watcher (2 s) to be seen.
    EXPECT_TRUE(test::eventually([&] { return event_names().size() >= 1; }));
    daemon_->mute_mic(false);
    EXPECT_TRUE(test::eventually([&] { return event_names().size() >= 2; }));
    (void)stop_recording_tracks(app_);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"morquel://opname-spoor-stil mic", "morquel://opname-spoor-geluid mic"}));
    std::lock_guard g(desktop_.m);
    // Only the worrying change is notified.
    EXPECT_EQ(desktop_.notifications,
              std::vector<std::string>{"De microfoon levert alleen stilte. Staat hij gedempt, of staat de invoer uit "
                                       "of te zacht in de geluidsinstellingen?"});
}

// The disk fills up under the only track: its writer dies, the user is told
// the track is gone (instead of a clock running on over nothing), and the stop
// says the audio stays on the device for the next start instead of claiming
// that nothing was recorded.
TEST_F(RecorderTest, WriterDyingOnAFullDiskIsReportedAndItsAudioKept) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;  // about two seconds of audio
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = start_fed(mic_only());
    bool weg = r.ok() && test::eventually([&] { return event_names().size() >= 1; });
    auto stopped = r.ok() ? stop_recording_tracks(app_) : Result<StoppedRecording>(Error("niet gestart"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(weg);
    // The disk is named, not a microphone that went away.
    EXPECT_EQ(event_names(), std::vector<std::string>{"morquel://opname-spoor-schijf mic"});
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().full(), kAudioKeptText);
    app_.state->finalising = false;
    // The working folder stays with the audio that reached the disk.
    auto wav_path = recordings() / r->local_id / "mic.wav";
    const auto kept = std::filesystem::file_size(wav_path);
    EXPECT_GT(kept, 32u * 1024);
    EXPECT_EQ(desktop_.tooltip, "Morquel — klaar om op te nemen");
    // With room again, the next sync pass's first step takes it into the vault
    // (no restart): a finished recording with the kept audio.
    recover_left_recordings(app_);
    EXPECT_FALSE(std::filesystem::exists(recordings() / r->local_id));
    auto m = read_manifest(dir_.path() / "vault" / r->local_id);
    ASSERT_TRUE(m.ok()) << m.error().full();
    EXPECT_FALSE(m->bezig);
    ASSERT_EQ(m->tracks.size(), 1u);
    auto back = decrypt_vault_file(keychain_, dir_.path() / "vault" / r->local_id / "mic.wav.age");
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(back->size(), kept);
}

TEST_F(RecorderTest, StopWithoutRecordingLeavesFinalisingAlone) {
    auto r = stop_recording_tracks(app_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), kNotRecordingText);
    EXPECT_FALSE(app_.state->finalising);
}

}  // namespace
}  // namespace morquel

namespace morquel {
namespace {

// The whole road of a stop: the slot empties at once, the track is encrypted
// into the vault beside its manifest, the working folder goes, and the answer
// is the queue's summary with the cut-off flag and the failed tracks.
TEST_F(RecorderTest, StopFinishesIntoTheVault) {
    RecordingMeta meta = mic_only();
    meta.ctype = "intake";
    meta.title = "Intake mevrouw J.";
    auto r = start_fed(meta);
    ASSERT_TRUE(r.ok()) << r.error().full();
    clock_->advance(1500ms);
    auto out = stop_and_finalise_recording(app_);
    ASSERT_TRUE(out.ok()) << out.error().full();
    EXPECT_FALSE(app_.state->finalising);
    EXPECT_FALSE(app_.state->recording_active);
    EXPECT_EQ(out->item.local_id, r->local_id);
    EXPECT_EQ(out->item.ctype, "intake");
    EXPECT_EQ(out->item.tracks_total, 1u);
    EXPECT_FALSE(out->afgekapt);
    EXPECT_TRUE(out->mislukte_sporen.empty());
    EXPECT_NEAR(out->item.duration_sec, 1.5, 1e-9);

    auto json = stop_outcome_to_json(*out);
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"local_id", "ctype", "duration_sec", "started_at", "tracks_total",
                                        "tracks_uploaded", "conversation_id", "geblokkeerd", "afgerond",
                                        "overgeslagen_sporen", "wacht_op_bevestiging", "afgekapt", "mislukte_sporen"}));

    auto vault = dir_ / "vault" / r->local_id;
    auto m = read_manifest(vault);
    ASSERT_TRUE(m.ok()) << m.error().full();
    EXPECT_FALSE(m->bezig);
    EXPECT_EQ(m->meta.title, std::optional<std::string>("Intake mevrouw J."));
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(m->tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
    EXPECT_FALSE(m->dorv_fingerprint);  // not paired: no certificate
    EXPECT_FALSE(std::filesystem::exists(recordings() / r->local_id));
    auto plain = decrypt_vault_file(keychain_, vault / "mic.wav.age");
    ASSERT_TRUE(plain.ok()) << plain.error().full();
    auto info = wav::parse_wav(*plain);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->sample_rate, 16000u);
    // Never more than was fed.
    EXPECT_GT(info->data_available, 0u);
    EXPECT_LE(info->data_available, feeder_->fed_bytes());

    auto again = stop_and_finalise_recording(app_);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().full(), kNotRecordingText);
    EXPECT_TRUE(again.error().is<NotRecording>());
    EXPECT_FALSE(app_.state->finalising);
}

// Under the common umask no other user of the machine can read a recording,
// neither while it is captured nor once it is in the vault.
TEST_F(RecorderTest, WhatARecordingWritesIsTheUsersAlone) {
    test::CommonUmask umask_022;
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok()) << r.error().full();
    const auto work = recordings() / r->local_id;
    EXPECT_EQ(test::mode_of(recordings().c_str()), 0700u);
    EXPECT_EQ(test::mode_of(work.c_str()), 0700u);
    EXPECT_EQ(test::mode_of((work / "mic.wav").c_str()), 0600u);
    auto out = stop_and_finalise_recording(app_);
    ASSERT_TRUE(out.ok()) << out.error().full();
    const auto vault = dir_ / "vault" / r->local_id;
    EXPECT_EQ(test::mode_of((dir_ / "vault").c_str()), 0700u);
    EXPECT_EQ(test::mode_of(vault.c_str()), 0700u);
    EXPECT_EQ(test::mode_of((vault / "mic.wav.age").c_str()), 0600u);
    EXPECT_EQ(test::mode_of((vault / "manifest.json").c_str()), 0600u);
}

TEST_F(RecorderTest, FailedVaultKeepsTheWorkingFolderAndClearsFinalising) {
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    std::this_thread::sleep_for(500ms);
    std::ofstream(dir_ / "vault") << "een bestand waar de vault-map hoort";
    auto out = stop_and_finalise_recording(app_);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().full().rfind("vault-map maken: " + (dir_ / "vault" / r->local_id).string() + ": ", 0), 0u)
        << out.error().full();
    EXPECT_FALSE(app_.state->finalising);
    EXPECT_TRUE(std::filesystem::exists(recordings() / r->local_id / "mic.wav"));
    // A new recording may start while (or after) one failed to finish.
    auto next = start_recording_capture(app_, mic_only(), std::nullopt);
    EXPECT_TRUE(next.ok()) << next.error().full();
}

// Quitting: idle passes, a running recording is held back and finished by the
// quit thread with one notification and exit 0; a quit while another thread is
// already finishing waits for it and says nothing.
TEST_F(RecorderTest, QuitHoldsBackFinishesNotifiesAndExits) {
    EXPECT_FALSE(hold_back_quit(app_));
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(hold_back_quit(app_));
    EXPECT_TRUE(test::eventually([&] {
        std::lock_guard g(desktop_.m);
        return !desktop_.exit_codes.empty();
    }));
    std::this_thread::sleep_for(50ms);  // the quit thread ends right after its exit call
    std::lock_guard g(desktop_.m);
    EXPECT_EQ(desktop_.exit_codes, std::vector<int>{0});
    EXPECT_EQ(desktop_.notifications, std::vector<std::string>{kQuitStoredText});
    EXPECT_TRUE(std::filesystem::exists(dir_ / "vault" / r->local_id / "manifest.json"));
}

// The updater's restart: the recording is finished with its notification and
// the proxy slot is emptied, without any exit.
TEST_F(RecorderTest, BeforeExitHookFinishesTheRecordingAndDropsTheProxy) {
    *app_.state->proxy.lock() = ProxyHandle("127.0.0.1:1", std::string(32, 'a'), nullptr);
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    std::this_thread::sleep_for(500ms);
    before_exit_hook(app_);
    EXPECT_FALSE(app_.state->proxy.lock()->has_value());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "vault" / r->local_id / "manifest.json"));
    std::lock_guard g(desktop_.m);
    EXPECT_EQ(desktop_.notifications, std::vector<std::string>{kQuitStoredText});
    EXPECT_TRUE(desktop_.exit_codes.empty());
}

TEST_F(RecorderTest, QuitDuringAnotherFinishWaitsWithoutNotification) {
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    // Another thread has taken the recording and is finishing it.
    auto stopped = stop_recording_tracks(app_);
    ASSERT_TRUE(stopped.ok());
    ASSERT_TRUE(app_.state->finalising);
    auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(600ms);
        app_.state->finalising = false;
    });
    finalise_recording_at_quit(app_);
    other.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 550ms);
    std::lock_guard g(desktop_.m);
    EXPECT_TRUE(desktop_.notifications.empty());
}

TEST_F(RecorderTest, QuitWhoseFinishFailsSaysTheRecordingComesBack) {
    auto r = start_fed(mic_only());
    ASSERT_TRUE(r.ok());
    std::this_thread::sleep_for(500ms);
    std::ofstream(dir_ / "vault") << "een bestand waar de vault-map hoort";
    finalise_recording_at_quit(app_);
    std::lock_guard g(desktop_.m);
    EXPECT_EQ(desktop_.notifications, std::vector<std::string>{kQuitFailedText});
    EXPECT_TRUE(std::filesystem::exists(recordings() / r->local_id / "mic.wav"));
}

}  // namespace
}  // namespace morquel
