// A stop whose microphone writer died on a full disk, meeting the sync pass:
// whatever the order, the Dorv ends with one conversation holding both tracks.
// The writers are stand-ins that have already ended as the stop finds them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "audio/finalise.hpp"
#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "lib/connection/device_token.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/sync_fixture.hpp"
#include "sync/checkpoint.hpp"
#include "sync/sync_loop.hpp"

namespace morquel {
namespace {

using test::pattern_bytes;

constexpr const char* kId = "1700000000020";

std::string as_text(const std::array<std::uint8_t, wav::kHeaderSize>& h) {
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// The one hook a test may install, reaching the test's own function.
std::function<void(const char*)>& checkpoint_action() {
    static std::function<void(const char*)> action;
    return action;
}
void run_checkpoint_action(const char* where) {
    if (checkpoint_action()) checkpoint_action()(where);
}

class StopMeetsSync : public test::SyncTest {
protected:
    void TearDown() override {
        set_store_checkpoint_hook(nullptr);
        checkpoint_action() = nullptr;
        SyncTest::TearDown();
    }

    std::filesystem::path working() const { return data / "recordings" / kId; }

    // Puts a recording in the slot as the stop will find it: the microphone's
    // writer ended with a write error after `mic_samples` bytes of audio (its
    // header as of its last update), the system writer finished its file.
    void recording_with_dead_mic(App& app, std::size_t mic_samples, std::size_t system_samples) {
        mic_audio_ = pattern_bytes(mic_samples, 7);
        system_file_ = as_text(wav::canonical_header(system_samples)) + pattern_bytes(system_samples, 8);
        test::write_text(working() / "mic.wav", as_text(wav::canonical_header(0)) + mic_audio_);
        test::write_text(working() / "system.wav", system_file_);
        test::write_text(working() / "meta.json", R"({"meta":{"ctype":"intake","consent":true},"started_at":"x"})");

        auto rec = std::make_shared<ActiveRecording>();
        rec->work_dir = working();
        rec->clock = audio::real_watch_clock();
        rec->capture_started = rec->clock_start = rec->clock->now();
        rec->stop_flag = audio::make_flag();
        rec->cutoff_flag = audio::make_flag();
        rec->paused_flag = audio::make_flag();
        rec->wakeup = std::make_shared<audio::Wakeup>();
        auto ended = [&](const std::string& name, Result<std::filesystem::path> result) {
            auto outcome = std::make_shared<audio::WriterOutcome>();
            outcome->result = std::move(result);
            auto flags = std::make_shared<audio::TrackFlags>();
            flags->write_failed.store(name == "mic");
            rec->tracks.push_back(TrackHandle{name, audio::WriterThread{std::thread(), outcome}, flags});
        };
        ended("mic", Error("WAV schrijven: No space left on device"));
        ended("system", working() / "system.wav");

        auto slot = app.state->recorder.lock();
        slot->active = rec;
        RecordingMeta meta;
        meta.ctype = "intake";
        meta.consent = true;
        meta.title = "Intake mevrouw J.";
        slot->meta = meta;
        slot->local_id = kId;
        slot->started_at = kId;
        app.state->recording_active = true;
    }

    // What the Dorv holds at the end: one completed conversation with both
    // tracks, the microphone's audio whole behind a header that says so.
    void expect_one_conversation_with_both_tracks() {
        auto conv = conversations();
        ASSERT_EQ(conv.size(), 1u) << conv.dump() << "\n" << logged();
        EXPECT_TRUE(conv[0]["completed"].get<bool>());
        EXPECT_EQ(conv[0]["meta"]["title"], "Intake mevrouw J.");
        std::set<std::string> names;
        for (const auto& [name, t] : conv[0]["tracks"].items()) names.insert(name);
        EXPECT_EQ(names, (std::set<std::string>{"mic", "system"}));
        const auto cid = conv[0]["id"].get<std::int64_t>();
        EXPECT_EQ(track_on_dorv(cid, "mic")["sha256"],
                  test::sha256_hex(as_text(wav::canonical_header(mic_audio_.size())) + mic_audio_));
        EXPECT_EQ(track_on_dorv(cid, "system")["sha256"], test::sha256_hex(system_file_));
        EXPECT_FALSE(std::filesystem::exists(working()));
        EXPECT_FALSE(std::filesystem::exists(folder(kId)));
    }

    std::string mic_audio_;
    std::string system_file_;
};

// A pass (the background loop's, or `sync_now` from another window) starts
// while the stop is still encrypting: it has gone past the left working
// folders by the time the stop lets go of the recording.
TEST_F(StopMeetsSync, APassDuringTheFinishSendsOneRecording) {
    pair();
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    recording_with_dead_mic(app, 32000, 16000);

    std::atomic<bool> pass_started{false};
    std::thread pass;
    Result<SyncRapport> during = Error("geen ronde");
    checkpoint_action() = [&](const char* where) {
        if (std::string_view(where) != "finish:manifest" || pass_started.exchange(true)) return;
        // The first track is in the vault and the manifest says so; the stop
        // holds on to the recording until it has finished.
        ASSERT_TRUE(app.state->finalising.load());
        cache_device_token(std::nullopt);
        const int before = [&] {
            std::lock_guard g(keychain.m);
            return keychain.gets;
        }();
        pass = std::thread([&] { during = run_app_sync_pass(app); });
        // Reading the device token opens the pass's link to the Dorv: the
        // pass has looked at the working folders by then.
        ASSERT_TRUE(test::eventually([&] {
            std::lock_guard g(keychain.m);
            return keychain.gets > before;
        }));
    };
    set_store_checkpoint_hook(&run_checkpoint_action);

    auto stopped = stop_and_finalise_recording(app);
    if (pass.joinable()) pass.join();
    set_store_checkpoint_hook(nullptr);
    ASSERT_TRUE(pass_started.load());
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_EQ(stopped->mislukte_sporen, std::vector<std::string>{"mic"});
    EXPECT_EQ(stopped->item.tracks_total, 2u);
    ASSERT_TRUE(during.ok()) << during.error().full();

    auto after = run_app_sync_pass(app);
    ASSERT_TRUE(after.ok()) << after.error().full();
    expect_one_conversation_with_both_tracks();
}

// The disk has room for a manifest but not for the kept microphone audio:
// nothing goes up until all of it is in the vault, then it goes as one.
TEST_F(StopMeetsSync, KeptAudioThatCannotBeEncryptedHoldsTheRecordingBack) {
    pair();
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    recording_with_dead_mic(app, 256 * 1024, 8 * 1024);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;  // a manifest and the system track, not the microphone's
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto stopped = stop_and_finalise_recording(app);
    auto full = run_app_sync_pass(app);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(app.state->finalising.load());
    // The recording is stored, the kept audio planned in its manifest.
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    EXPECT_EQ(stopped->mislukte_sporen, std::vector<std::string>{"mic"});
    EXPECT_EQ(stopped->item.tracks_total, 2u);
    ASSERT_TRUE(full.ok()) << full.error().full();
    EXPECT_EQ(full->uploaded, 0u) << logged();
    ASSERT_EQ(full->errors.size(), 1u);
    EXPECT_EQ(full->errors[0].rfind(folder(kId).string() + ": opslaan nog niet afgerond: ", 0), 0u) << full->errors[0];
    EXPECT_EQ(conversations().size(), 0u);
    EXPECT_TRUE(std::filesystem::exists(working() / "mic.wav"));

    auto with_room = run_app_sync_pass(app);
    ASSERT_TRUE(with_room.ok()) << with_room.error().full();
    EXPECT_EQ(with_room->uploaded, 1u) << logged();
    EXPECT_TRUE(with_room->errors.empty()) << with_room->errors[0];
    auto again = run_app_sync_pass(app);
    ASSERT_TRUE(again.ok()) << again.error().full();
    expect_one_conversation_with_both_tracks();
}

// A manifest an older stop wrote names only the finished track and leaves the
// kept microphone audio in the working folder. A pass that meets it while a
// stop is finishing (so the step for left folders waits) takes that audio in
// before it sends anything.
TEST_F(StopMeetsSync, ALeftTrackJoinsAStoredManifestBeforeItIsSent) {
    pair();
    fakes::FakeDesktop desktop;
    App app = app_on(desktop);
    mic_audio_ = pattern_bytes(32000, 7);
    system_file_ = as_text(wav::canonical_header(16000)) + pattern_bytes(16000, 8);
    add_recording(kId, {{"system", system_file_}});
    change_manifest(kId, [](Manifest& m) { m.meta.title = "Intake mevrouw J."; });
    test::write_text(working() / "mic.wav", as_text(wav::canonical_header(0)) + mic_audio_);

    app.state->finalising = true;
    auto during = run_app_sync_pass(app);
    app.state->finalising = false;
    ASSERT_TRUE(during.ok()) << during.error().full();
    EXPECT_EQ(during->uploaded, 1u) << logged();
    auto after = run_app_sync_pass(app);
    ASSERT_TRUE(after.ok()) << after.error().full();
    EXPECT_EQ(after->uploaded, 0u);
    expect_one_conversation_with_both_tracks();
}

}  // namespace
}  // namespace morquel
