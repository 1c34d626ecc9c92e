// The recording commands through the command table on the runtime, against a
// real PulseAudio daemon with a virtual microphone. The recording clock runs
// on a clock the test moves, so durations are exact and no wall time is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "audio/wav.hpp"
#include "lib/base/runtime.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_keychain.hpp"
#include "support/pulse_daemon.hpp"
#include "sync/manifest.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;

// The recording clock stands still until the test moves it; sleeps are real
// (the watchers wait on them and end at the stop's wake-up).
class MovedClock final : public audio::WatchClock {
public:
    audio::TimePoint now() override {
        std::lock_guard g(m_);
        return t_;
    }
    bool sleep(audio::Wakeup& wake, audio::Duration d) override {
        return wake.wait_for(std::min<audio::Duration>(d, 50ms));
    }
    void advance(audio::Duration d) {
        std::lock_guard g(m_);
        t_ += d;
    }

private:
    std::mutex m_;
    audio::TimePoint t_{std::chrono::hours(1000)};
};

class RecordingCommands : public ::testing::Test {
protected:
    void SetUp() override {
        forget_cached_vault_identity_for_tests();
        daemon_ = std::make_unique<test::PulseDaemon>();
        if (!daemon_->ok()) GTEST_SKIP() << "pulseaudio could not be started";
        host_ = platform::make_pulse_audio_host();
        audio::recorder_timing().watch = clock_;
        app_.desktop = &desktop_;
        app_.audio = host_.get();
        app_.keychain = &keychain_;
        app_.runtime = &runtime_;
        app_.state = std::make_shared<AppState>();
        app_.state->data_dir = dir_.path();
        app_.state->is_primary = true;
    }
    void TearDown() override {
        if (app_.state && app_.state->recorder.lock()->active) (void)stop_recording_tracks(app_);
        EXPECT_TRUE(test::eventually([] { return running_watchers() == 0; }));
        audio::recorder_timing().watch = nullptr;
        forget_cached_vault_identity_for_tests();
    }
    // Through the dispatcher, as the bridge calls it; waits for the one answer.
    Result<Json> call(const char* name, Json args = Json::object()) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto got = answer->get_future();
        EXPECT_TRUE(dispatch(app_, name, std::move(args), [answer](Result<Json> r) {
            answer->set_value(std::move(r));
        })) << name;
        return got.get();
    }
    Json ok(const char* name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r.ok()) << name << ": " << r.error().full();
        return r.ok() ? *r : Json("fout");
    }
    std::string fails(const char* name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r.ok()) << name << " answered " << r->dump();
        return r.ok() ? "" : r.error().full();
    }
    // Waits for the virtual microphone to take `seconds` more of speech.
    void feed(double seconds) {
        const size_t target = feeder_->fed_bytes() + static_cast<size_t>(seconds * 32000);
        while (feeder_->fed_bytes() < target) std::this_thread::sleep_for(10ms);
    }
    std::uintmax_t track_size(const std::string& id) {
        std::error_code ec;
        auto n = std::filesystem::file_size(dir_ / "recordings" / id / "mic.wav", ec);
        return ec ? 0 : n;
    }

    test::AudioTempDir dir_;
    std::unique_ptr<test::PulseDaemon> daemon_;
    std::unique_ptr<platform::AudioHost> host_;
    std::shared_ptr<MovedClock> clock_ = std::make_shared<MovedClock>();
    fakes::FakeDesktop desktop_;
    fakes::FakeKeychain keychain_;
    Runtime runtime_{2, 2};
    App app_;
    std::unique_ptr<test::PipeFeeder> feeder_;
};

TEST_F(RecordingCommands, StartPauseResumeStopKeepsThePausesOutOfTheDuration) {
    EXPECT_EQ(ok("recording_status").dump(),
              R"({"recording":false,"paused":false,"local_id":null,"elapsed_sec":0.0,"pending":0,"level":0.0})");
    EXPECT_EQ(fails("pause_recording"), "er loopt geen opname");
    EXPECT_EQ(fails("resume_recording"), "er loopt geen opname");
    EXPECT_EQ(fails("stop_recording"), "er loopt geen opname");

    feeder_ = std::make_unique<test::PipeFeeder>(daemon_->fifo(), test::speech_16k(), true);
    // No type and no consent given; the system track asked for, and recorded
    // from the test server's output.
    Json started = ok("start_recording", Json{{"meta", Json{{"goal", "kennismaking"}}}, {"mic", "Testmicrofoon"}});
    ASSERT_TRUE(started.is_object());
    const std::string id = started["local_id"];
    EXPECT_EQ(started.dump(), R"({"local_id":")" + id + R"(","capture_system":true})");
    EXPECT_EQ(fails("start_recording", Json{{"meta", Json::object()}}), "er loopt al een opname");

    Json st = ok("recording_status");
    EXPECT_EQ(st["elapsed_sec"], 0.0);
    st.erase("level");  // whatever the microphone has delivered so far
    EXPECT_EQ(st.dump(),
              R"({"recording":true,"paused":false,"local_id":")" + id + R"(","elapsed_sec":0.0,"pending":0})");
    feed(1.0);
    clock_->advance(10s);
    EXPECT_EQ(ok("recording_status")["elapsed_sec"], 10.0);

    EXPECT_EQ(ok("pause_recording"), true);
    EXPECT_EQ(ok("pause_recording"), false) << "a second pause changes nothing";
    feed(0.2);  // whatever was under way when the pause began has landed
    const auto size_at_pause = track_size(id);
    feed(1.5);
    clock_->advance(100s);
    st = ok("recording_status");
    EXPECT_EQ(st["paused"], true);
    EXPECT_EQ(st["elapsed_sec"], 10.0);
    // The microphone went on delivering; the track took none of it.
    EXPECT_LE(track_size(id), size_at_pause + 1280) << "at most one block in flight";

    EXPECT_EQ(ok("resume_recording"), true);
    EXPECT_EQ(ok("resume_recording"), false);
    feed(1.0);
    EXPECT_GT(track_size(id), size_at_pause + 16000) << "recording again after the pause";
    clock_->advance(2500ms);
    st = ok("recording_status");
    EXPECT_EQ(st["paused"], false);
    EXPECT_EQ(st["elapsed_sec"], 12.5);

    Json out = ok("stop_recording");
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["local_id"], id);
    EXPECT_EQ(out["ctype"], "vrij");
    EXPECT_EQ(out["duration_sec"], 12.5);
    EXPECT_EQ(out["tracks_total"], 2);
    EXPECT_EQ(out["afgekapt"], false);
    EXPECT_EQ(out["mislukte_sporen"], Json::array());
    EXPECT_EQ(fails("stop_recording"), "er loopt geen opname");

    // The queue shows the same recording, without the stop's two extra keys.
    Json listed = ok("list_pending");
    ASSERT_EQ(listed.size(), 1u);
    Json item = out;
    item.erase("afgekapt");
    item.erase("mislukte_sporen");
    EXPECT_EQ(listed[0], item);
    EXPECT_EQ(ok("recording_status").dump(),
              R"({"recording":false,"paused":false,"local_id":null,"elapsed_sec":0.0,"pending":1,"level":0.0})");

    auto manifest = read_manifest(dir_ / "vault" / id);
    ASSERT_TRUE(manifest.ok()) << manifest.error().full();
    EXPECT_EQ(manifest->meta.ctype, "vrij");
    EXPECT_FALSE(manifest->meta.consent);
    EXPECT_EQ(manifest->meta.goal, std::optional<std::string>("kennismaking"));
    EXPECT_EQ(manifest->duration_sec, 12.5);
    // What the microphone delivered is in the vault: speech, not silence.
    auto plain = decrypt_vault_file(keychain_, dir_ / "vault" / id / "mic.wav.age");
    ASSERT_TRUE(plain.ok()) << plain.error().full();
    auto info = wav::parse_wav(*plain);
    ASSERT_TRUE(info.ok());
    auto samples = wav::read_i16_samples(*plain, *info);
    EXPECT_GT(samples.size(), 16000u);
    EXPECT_GT(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }), 8000);
}

TEST_F(RecordingCommands, StartArgumentsAreReadByTheBridgeRules) {
    struct Case {
        const char* name;
        Json args;
        std::string error_prefix;
    };
    const Case cases[] = {
        {"no meta", Json{{"mic", nullptr}},
         "invalid args `meta` for command `start_recording`: command start_recording missing required key meta"},
        {"meta not an object", Json{{"meta", "intake"}},
         "invalid args `meta` for command `start_recording`: invalid type: string \"intake\", expected a map"},
        {"type of the wrong kind", Json{{"meta", Json{{"ctype", 5}}}},
         "invalid args `meta` for command `start_recording`: verkeerd type voor `ctype`"},
        {"consent as text", Json{{"meta", Json{{"consent", "ja"}}}},
         "invalid args `meta` for command `start_recording`: verkeerd type voor `consent`"},
        {"microphone as a number", Json{{"meta", Json::object()}, {"mic", 1}},
         "invalid args `mic` for command `start_recording`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = fails("start_recording", c.args);
        EXPECT_EQ(text.rfind(c.error_prefix, 0), 0u) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "recordings"));
    EXPECT_FALSE(app_.state->recorder.lock()->active);
}

// The meter's level follows the virtual microphone: up while it speaks, back
// to nothing once it delivers silence.
TEST_F(RecordingCommands, StatusLevelFollowsTheMicrophone) {
    feeder_ = std::make_unique<test::PipeFeeder>(daemon_->fifo(), test::speech_16k(), true);
    ok("start_recording", Json{{"meta", Json{{"capture_system", false}}}, {"mic", nullptr}});
    double loudest = 0.0;
    EXPECT_TRUE(test::eventually([&] {
        Json st = ok("recording_status");
        loudest = std::max(loudest, st.value("level", -1.0));
        return loudest >= 0.3;
    })) << "loudest level seen: "
        << loudest;
    EXPECT_LE(loudest, 1.0);

    feeder_.reset();
    feeder_ = std::make_unique<test::PipeFeeder>(daemon_->fifo(), std::vector<int16_t>(16000, 0), true);
    EXPECT_TRUE(test::eventually([&] { return ok("recording_status").value("level", -1.0) == 0.0; }));
    (void)ok("stop_recording");
    EXPECT_EQ(ok("recording_status")["level"], 0.0);
}

// The status reads the vault's manifests outside the recorder lock: while a
// listing is stuck on a manifest (here a pipe nobody writes yet) a pause still
// gets its answer. The count is still the vault's, and follows it at once when
// a recording leaves it.
TEST_F(RecordingCommands, StatusListsTheVaultOutsideTheRecorderLock) {
    const auto folder = dir_ / "vault" / "1765800000000";
    std::filesystem::create_directories(folder);
    const auto pipe = folder / kManifestName;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An older time stamp than any change below can make, however fast they come.
    std::filesystem::last_write_time(dir_ / "vault", std::filesystem::file_time_type::clock::now() - 1h);
    auto status = std::async(std::launch::async, [this] { return call("recording_status"); });
    int fd = -1;
    ASSERT_TRUE(test::eventually([&] {
        fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    })) << "the listing never opened the manifest";

    auto pause = std::async(std::launch::async, [this] { return call("pause_recording"); });
    EXPECT_TRUE(test::eventually([&] { return pause.wait_for(0s) == std::future_status::ready; }))
        << "the pause waited for the listing";

    Manifest m;
    m.local_id = "1765800000000";
    m.started_at = "1765800000000";
    m.tracks = {TrackEntry{"mic", "mic.wav.age", false, false}};
    const std::string text = manifest_to_text(m);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    auto paused = pause.get();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().full(), "er loopt geen opname");
    auto first = status.get();
    ASSERT_TRUE(first.ok()) << first.error().full();
    EXPECT_EQ((*first)["pending"], 1);

    // The sync pass removes a sent recording: the next status counts it gone.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(ok("recording_status")["pending"], 0);
}

}  // namespace
}  // namespace morquel
