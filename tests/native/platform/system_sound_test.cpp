// The computer's sound as the second track, recorded through the real recorder
// from a real audio server: PulseAudio, and PipeWire's pulse server with
// WirePlumber. Speech is played into the default output with paplay and other
// speech (or a marker value) fed into a virtual microphone; the tracks are
// checked by what they hold and by their sample counts, never by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "audio/finalise.hpp"
#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_keychain.hpp"
#include "support/pulse_daemon.hpp"
#include "support/test_paths.hpp"
#include "sync/export.hpp"
#include "sync/manifest.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;

constexpr size_t kRate = 16000;
constexpr size_t kWindow = 320;  // 20 ms
// How far the two tracks may drift apart in length. Run alone they stay
// within 0.2 s (the system track starts after the microphone's first block);
// on a loaded machine a late fragment lands after the writer padded its time,
// and the track runs ahead by that much. A track left unpadded through the
// 3 s of a suspended output is far outside this.
constexpr size_t kLengthSlack = kRate;
// A played piece counts as found on a track when this share of its spoken
// half-seconds is there, in order; a piece that is not there scores near 0.
constexpr double kFound = 0.75;

// RMS of each 20 ms window.
std::vector<double> envelope(const std::vector<int16_t>& s) {
    std::vector<double> out;
    for (size_t i = 0; i + kWindow <= s.size(); i += kWindow) {
        double sum = 0;
        for (size_t k = i; k < i + kWindow; ++k) sum += double(s[k]) * s[k];
        out.push_back(std::sqrt(sum / kWindow));
    }
    return out;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    to = std::min(to, s.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t k = from; k < to; ++k) sum += double(s[k]) * s[k];
    return std::sqrt(sum / double(to - from));
}

// Correlation of the loudness of `n` windows of `p` with that of `t` from
// window `lag` on.
double correlation(const double* p, size_t n, const std::vector<double>& t, size_t lag) {
    double pm = 0, tm = 0;
    for (size_t i = 0; i < n; ++i) pm += p[i], tm += t[lag + i];
    pm /= double(n);
    tm /= double(n);
    double cov = 0, pv = 0, tv = 0;
    for (size_t i = 0; i < n; ++i) {
        double a = p[i] - pm, b = t[lag + i] - tm;
        cov += a * b, pv += a * a, tv += b * b;
    }
    return pv > 0 && tv > 0 ? cov / std::sqrt(pv * tv) : 0;
}

// The window in [lo, hi] from which `n` windows of `p` match `t` best, and
// how well.
std::pair<size_t, double> best_lag(const double* p, size_t n, const std::vector<double>& t, size_t lo, size_t hi) {
    std::pair<size_t, double> best{lo, -1};
    if (t.size() < n) return best;
    hi = std::min(hi, t.size() - n);
    for (size_t lag = lo; lag <= hi; ++lag)
        if (double c = correlation(p, n, t, lag); c > best.second) best = {lag, c};
    return best;
}

// Where a played `piece` lies in `track`, told by its loudness in 20 ms
// windows. The whole piece finds its place; its half-second segments are
// then matched each on its own, within a second of where that place puts
// them and each after the one before: a busy machine may break a played
// piece up (the player underruns, or a late fragment comes after the writer
// padded its time). A half-second alone is too short to search the whole
// track with: speech has many half-seconds of like loudness, and a
// look-alike later in the track would leave every segment after it unfound.
// `score` is the share of the piece's spoken segments found (1: all); `at`
// and `end` are where the first and the end of the last found one lie.
struct Found {
    size_t at = 0, end = 0;
    double score = 0;
};
Found locate(const std::vector<int16_t>& piece, const std::vector<int16_t>& track) {
    constexpr size_t kSegment = 25;  // windows: half a second
    constexpr double kSegmentMatch = 0.8;
    constexpr size_t kReach = 50;  // windows: a second
    auto p = envelope(piece), t = envelope(track);
    Found found;
    const size_t place = best_lag(p.data(), p.size(), t, 0, t.size()).first;
    size_t spoken = 0, matched = 0, from = 0;
    for (size_t seg = 0; seg + kSegment <= p.size(); seg += kSegment) {
        const double* part = p.data() + seg;
        auto [lo, hi] = std::minmax_element(part, part + kSegment);
        if (*hi - *lo < 1000) continue;  // a pause between words says nothing
        ++spoken;
        const size_t expected = place + seg;
        auto [lag, c] =
            best_lag(part, kSegment, t, std::max(from, expected > kReach ? expected - kReach : 0), expected + kReach);
        if (c < kSegmentMatch) continue;
        if (matched++ == 0) found.at = (lag > seg ? lag - seg : 0) * kWindow;
        found.end = (lag + kSegment) * kWindow;
        from = lag + kSegment / 2;
    }
    found.score = spoken ? double(matched) / double(spoken) : 0;
    return found;
}

// The longest run of samples within 2 % of `marker`: a microphone fed with
// that value shows up as long runs, which speech never has.
size_t longest_run_near(const std::vector<int16_t>& s, int16_t marker) {
    size_t best = 0, run = 0;
    for (int16_t v : s) {
        run = std::abs(int(v) - int(marker)) <= std::abs(int(marker)) / 50 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

std::vector<int16_t> slice(const std::vector<int16_t>& s, double from_sec, double to_sec) {
    auto a = std::min(s.size(), size_t(from_sec * kRate)), b = std::min(s.size(), size_t(to_sec * kRate));
    return {s.begin() + std::ptrdiff_t(a), s.begin() + std::ptrdiff_t(b)};
}

// A system track recorded on a busy machine, from just before the second
// piece of the suspension case below: that piece lies at 0.64 s, and a
// half-second near its end looks like its first half-second. Searched for on
// its own, that half-second matched the look-alike, and every segment after
// it went unfound.
TEST(LocateSpeech, APieceIsFoundWhereItLiesAndNotAtALookAlikeLaterOn) {
    const auto& far = test::far_speech_16k();
    if (far.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
    auto track = test::read_track_samples(std::filesystem::path(MORQUEL_TESTDATA_DIR) / "audio" /
                                          "system-track-after-suspension.wav");
    ASSERT_FALSE(track.empty());
    auto found = locate(slice(far, 2.0, 4.0), track);
    EXPECT_GE(found.score, kFound);
    EXPECT_NEAR(double(found.at), 0.64 * kRate, kRate / 10.0);
}

using Server = test::ServerKind;

class SystemSoundTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        std::string skip;
        server_ = test::start_audio_server(GetParam(), skip);
        if (!server_) GTEST_SKIP() << skip;
        ASSERT_TRUE(server_->ok()) << "PipeWire with WirePlumber and pipewire-pulse did not come up";
        host_ = platform::make_pulse_audio_host();
        app_.desktop = &desktop_;
        app_.audio = host_.get();
        app_.keychain = &keychain_;
        app_.state = std::make_shared<AppState>();
        app_.state->data_dir = dir_.path();
        app_.state->is_primary = true;
        // The microphone's first block may take longer than the start's 2 s
        // on a loaded machine; what these cases record is what they are about.
        audio::recorder_timing().start_deadline = [](audio::Duration) { return audio::TimePoint::max(); };
        log::open(dir_.path());
    }
    void TearDown() override {
        if (app_.state && app_.state->recorder.lock()->active) (void)stop_recording_tracks(app_);
        EXPECT_TRUE(test::eventually([] { return running_watchers() == 0; }));
        audio::recorder_timing().start_deadline = nullptr;
        log::close();
    }

    // Feeds the microphone `samples` and then zeros, for as long as it runs.
    void feed_mic(std::vector<int16_t> samples, size_t zeros_after = 60 * kRate) {
        samples.resize(samples.size() + zeros_after, 0);
        feeder_ = std::make_unique<test::PipeFeeder>(server_->fifo(), std::move(samples));
    }
    void feed_mic_marker() {
        feeder_ = std::make_unique<test::PipeFeeder>(server_->fifo(), std::vector<int16_t>(320, kMicMarker), true);
    }
    // The monitors our record streams are on, as the server lists them.
    std::vector<std::string> monitors_recorded() {
        std::vector<std::string> names;
        auto sources = server_->pactl("list short sources");
        auto outputs = server_->pactl("list short source-outputs");
        std::map<std::string, std::string> by_index;
        std::istringstream s(sources);
        for (std::string line; std::getline(s, line);) {
            std::istringstream f(line);
            std::string idx, name;
            f >> idx >> name;
            by_index[idx] = name;
        }
        std::istringstream o(outputs);
        for (std::string line; std::getline(o, line);) {
            std::istringstream f(line);
            std::string idx, src;
            f >> idx >> src;
            auto name = by_index[src];
            if (name.size() > 8 && name.substr(name.size() - 8) == ".monitor") names.push_back(name);
        }
        return names;
    }
    // The state the server gives the default output's monitor ("RUNNING" while
    // a record stream takes data from it).
    std::string monitor_state() {
        std::istringstream s(server_->pactl("list short sources"));
        for (std::string line; std::getline(s, line);) {
            // index, name, driver, the sample spec (itself several words), state
            std::istringstream f(line);
            std::string idx, name, state;
            f >> idx >> name;
            for (std::string word; f >> word;) state = word;
            if (name == std::string(test::kTestSinkName) + ".monitor") return state;
        }
        return "";
    }
    bool recording_only(const std::string& monitor) {
        return test::eventually([&] { return monitors_recorded() == std::vector<std::string>{monitor}; });
    }
    // Starts both tracks with the microphone fed its marker, and waits until
    // the system track records the default output's monitor.
    void start_on_marker(std::string* local_id) {
        feed_mic_marker();
        auto started = start_recording_capture(app_, RecordingMeta{}, std::nullopt);
        ASSERT_TRUE(started.ok()) << started.error().full();
        ASSERT_TRUE(started->capture_system);
        ASSERT_TRUE(recording_only(std::string(test::kTestSinkName) + ".monitor"));
        *local_id = started->local_id;
    }

    // Waits until the system track has taken `sec` more sound from its
    // source. The source hands sound over in order, so what finished playing
    // before the call has then reached the writer whole, however long the
    // server or a busy machine held it back; a sleep would bound that time.
    bool system_track_took(double sec = 1.0) {
        std::shared_ptr<audio::TrackFlags> flags;
        {
            auto rec = app_.state->recorder.lock();
            if (!rec->active) return false;
            for (auto& t : rec->active->tracks)
                if (t.name == "system") flags = t.flags;
        }
        if (!flags) return false;
        const uint64_t until = flags->delivered.load() + uint64_t(sec * kRate);
        return test::eventually([&] { return flags->delivered.load() >= until; });
    }

    struct Tracks {
        std::vector<int16_t> mic, system;
        double duration_sec = 0;
    };
    Tracks stop_and_read() {
        Tracks t;
        auto stopped = stop_recording_tracks(app_);
        EXPECT_TRUE(stopped.ok()) << stopped.error().full();
        if (!stopped.ok()) return t;
        app_.state->finalising = false;
        EXPECT_EQ(stopped->recorded_files, (std::vector<std::string>{"mic.wav", "system.wav"}));
        EXPECT_TRUE(stopped->failed_tracks.empty());
        t.mic = test::read_track_samples(stopped->work_dir / "mic.wav");
        t.system = test::read_track_samples(stopped->work_dir / "system.wav");
        t.duration_sec = stopped->duration_sec;
        return t;
    }
    // Both tracks as long as each other and as the recording.
    static void expect_in_step(const Tracks& t) {
        auto diff = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
        EXPECT_LE(diff(t.mic.size(), t.system.size()), kLengthSlack)
            << "mic " << t.mic.size() << " system " << t.system.size();
        EXPECT_LE(diff(t.system.size(), size_t(t.duration_sec * kRate)), kLengthSlack)
            << "system " << t.system.size() << " for " << t.duration_sec << " s";
    }
    std::string log_text() {
        log::flush();
        return test::slurp(dir_.path() / "morquel-client.log");
    }

    static constexpr int16_t kMicMarker = 12345;
    test::AudioTempDir dir_;
    std::unique_ptr<test::AudioServer> server_;
    std::unique_ptr<platform::AudioHost> host_;
    fakes::FakeDesktop desktop_;
    fakes::FakeKeychain keychain_;
    App app_;
    std::unique_ptr<test::PipeFeeder> feeder_;
};

// The near side speaks into the microphone, then the far side through the
// output: each lands on its own track and nowhere else, in step.
TEST_P(SystemSoundTest, EachSideLandsOnItsOwnTrack) {
    const auto& near = test::speech_16k();
    const auto& far = test::far_speech_16k();
    ASSERT_GT(near.size(), kRate);
    ASSERT_GT(far.size(), kRate);
    feed_mic(near);
    auto started = start_recording_capture(app_, RecordingMeta{}, std::nullopt);
    ASSERT_TRUE(started.ok()) << started.error().full();
    EXPECT_TRUE(started->capture_system);
    ASSERT_TRUE(recording_only(std::string(test::kTestSinkName) + ".monitor"));
    ASSERT_TRUE(test::eventually([&] { return feeder_->fed_bytes() >= near.size() * 2 + kRate; }));
    ASSERT_TRUE(server_->play(far));
    ASSERT_TRUE(system_track_took());
    auto t = stop_and_read();
    expect_in_step(t);

    auto near_at = locate(near, t.mic);
    auto far_at = locate(far, t.system);
    EXPECT_GT(near_at.score, 0.9);
    EXPECT_GE(far_at.score, kFound);
    // The far side came after the near side had finished.
    EXPECT_GE(far_at.at + kRate / 5, near_at.end);
    const double near_level = rms(near, 0, near.size()), far_level = rms(far, 0, far.size());
    // The system track is silent while the near side spoke, the microphone
    // while the far side did.
    EXPECT_LT(rms(t.system, near_at.at + kRate / 5, near_at.end - kRate / 5), near_level / 100);
    EXPECT_LT(rms(t.mic, far_at.at + kRate / 5, far_at.end - kRate / 5), far_level / 100);
    EXPECT_EQ(log_text().find("spoor wordt overgeslagen"), std::string::npos);
}

// The finish, the vault and the export take both tracks along: the manifest
// lists them in start order, both are encrypted, and the export writes both
// WAV files with what each side said.
TEST_P(SystemSoundTest, BothTracksGoIntoTheVaultAndOutAsExports) {
    const auto& far = test::far_speech_16k();
    auto said = slice(far, 0, 3.0);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_on_marker(&id));
    ASSERT_TRUE(server_->play(said));
    ASSERT_TRUE(system_track_took());
    auto out = stop_and_finalise_recording(app_);
    ASSERT_TRUE(out.ok()) << out.error().full();
    EXPECT_EQ(out->item.tracks_total, 2u);
    EXPECT_TRUE(out->mislukte_sporen.empty());
    auto vault = dir_.path() / "vault" / id;
    auto m = read_manifest(vault);
    ASSERT_TRUE(m.ok()) << m.error().full();
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0], (TrackEntry{"mic", "mic.wav.age", false, false}));
    EXPECT_EQ(m->tracks[1], (TrackEntry{"system", "system.wav.age", false, false}));
    EXPECT_EQ(m->meta.capture_system, std::nullopt);  // the meta as given: absent means asked for

    auto downloads = dir_.path() / "Downloads";
    auto folder = export_recording_wav(keychain_, dir_.path(), downloads, id);
    ASSERT_TRUE(folder.ok()) << folder.error().full();
    Tracks t{test::read_track_samples(std::filesystem::path(*folder) / "mic.wav"),
             test::read_track_samples(std::filesystem::path(*folder) / "system.wav"), m->duration_sec};
    expect_in_step(t);
    EXPECT_GE(locate(said, t.system).score, kFound);
    EXPECT_LT(locate(said, t.mic).score, 0.3);
    EXPECT_GT(longest_run_near(t.mic, kMicMarker), kRate);
    EXPECT_LT(longest_run_near(t.system, kMicMarker), kWindow);
}

// A suspended output delivers nothing for 3 s: the track is filled with
// silence by the writer's clock and goes on in step when the output resumes.
TEST_P(SystemSoundTest, SuspendedOutputLeavesTheTrackInStep) {
    const auto& far = test::far_speech_16k();
    auto before = slice(far, 0, 2.0), after = slice(far, 2.0, 4.0);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_on_marker(&id));
    ASSERT_TRUE(server_->play(before));
    ASSERT_TRUE(system_track_took());  // a suspension drops what is still on its way
    int st = 1;
    server_->pactl(std::string("suspend-sink ") + test::kTestSinkName + " 1", &st);
    ASSERT_EQ(st, 0);
    std::this_thread::sleep_for(3s);
    server_->pactl(std::string("suspend-sink ") + test::kTestSinkName + " 0", &st);
    ASSERT_EQ(st, 0);
    // The monitor's stream starts again a moment after the sink; on a busy
    // machine speech played at once lost its first second to that.
    ASSERT_TRUE(test::eventually([&] { return monitor_state() == "RUNNING"; })) << monitor_state();
    ASSERT_TRUE(system_track_took());
    ASSERT_TRUE(server_->play(after));
    ASSERT_TRUE(system_track_took());
    auto t = stop_and_read();
    expect_in_step(t);
    auto first = locate(before, t.system), second = locate(after, t.system);
    EXPECT_GE(first.score, kFound);
    EXPECT_GE(second.score, kFound);
    // At least the 3 s of the suspension lie between the two pieces.
    EXPECT_GE(second.at, first.end + 3 * kRate - kLengthSlack);
    EXPECT_LT(longest_run_near(t.system, kMicMarker), kWindow);
    // The microphone was fed its marker, so the check above means something.
    EXPECT_GT(longest_run_near(t.mic, kMicMarker), kRate);
}

// A pause cuts the far side out of the system track as it does the near side
// out of the microphone's: what plays during it is not recorded, and the
// track stays as long as the recording's clock, pauses excluded.
TEST_P(SystemSoundTest, PauseLeavesWhatPlaysMeanwhileOut) {
    const auto& far = test::far_speech_16k();
    auto before = slice(far, 0, 2.0), during = slice(far, 2.0, 4.0), after = slice(far, 4.0, 6.0);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_on_marker(&id));
    ASSERT_TRUE(server_->play(before));
    ASSERT_TRUE(system_track_took());
    // The writer reads the pause flag before it waits for a block, so the
    // block it waits for when the flag changes is taken as before; the next
    // ones are taken the new way. What it takes while paused still counts.
    ASSERT_TRUE(pause_recording(app_).value());
    ASSERT_TRUE(system_track_took(0.2));
    ASSERT_TRUE(server_->play(during));
    ASSERT_TRUE(system_track_took());
    ASSERT_TRUE(resume_recording(app_).value());
    ASSERT_TRUE(system_track_took(0.2));
    ASSERT_TRUE(server_->play(after));
    ASSERT_TRUE(system_track_took());
    auto t = stop_and_read();
    expect_in_step(t);
    // Where each piece was found says, on a failure, whether the track lost
    // sound or the sound came broken up.
    auto b = locate(before, t.system), d = locate(during, t.system), a = locate(after, t.system);
    auto where = [&] {
        std::ostringstream o;
        o << "before " << b.score << " at " << b.at << ".." << b.end << ", during " << d.score << ", after " << a.score
          << " at " << a.at << ".." << a.end << "; system " << t.system.size() << " samples";
        return o.str();
    };
    EXPECT_GE(b.score, kFound) << where();
    EXPECT_GE(a.score, kFound) << where();
    EXPECT_LT(d.score, 0.3) << where();
}

// The default output changes to a new sink and back when that sink is
// unloaded: the track follows, ignores what plays on an output that is not
// the default, never records the microphone and keeps its length.
TEST_P(SystemSoundTest, FollowsTheDefaultOutputAndNeverTheMicrophone) {
    const auto& far = test::far_speech_16k();
    auto first = slice(far, 0, 2.0), ignored = slice(far, 2.0, 3.5), second = slice(far, 3.5, 5.5);
    const auto& near = test::speech_16k();
    auto third = slice(near, 0, 3.0);
    const std::string home = test::kTestSinkName, other = "morquel_test_headset";
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_on_marker(&id));
    ASSERT_TRUE(server_->play(first));
    ASSERT_TRUE(system_track_took());  // a change of output drops what is still on its way

    auto module = server_->load_sink(other);
    ASSERT_FALSE(module.empty());
    int st = 1;
    server_->pactl("set-default-sink " + other, &st);
    ASSERT_EQ(st, 0);
    // The track is held to the output the server names as its default, and a
    // failure says which that was and what the track records.
    ASSERT_TRUE(test::eventually([&] { return server_->pactl("get-default-sink") == other; }))
        << "the server's default stayed " << server_->pactl("get-default-sink");
    ASSERT_TRUE(recording_only(other + ".monitor"))
        << "still on the old output; recorded: " << ::testing::PrintToString(monitors_recorded());
    ASSERT_TRUE(server_->play(ignored, home));  // no longer the default output
    ASSERT_TRUE(server_->play(second));
    ASSERT_TRUE(system_track_took());

    server_->pactl("unload-module " + module, &st);
    ASSERT_EQ(st, 0);
    server_->pactl("set-default-sink " + home);  // PipeWire may not pick it by itself
    ASSERT_TRUE(recording_only(home + ".monitor")) << "did not come back to the remaining output";
    ASSERT_TRUE(server_->play(third));
    ASSERT_TRUE(system_track_took());
    auto t = stop_and_read();
    expect_in_step(t);

    auto a = locate(first, t.system), b = locate(second, t.system), c = locate(third, t.system);
    EXPECT_GE(a.score, kFound);
    EXPECT_GE(b.score, kFound);
    EXPECT_GE(c.score, kFound);
    EXPECT_LT(a.at, b.at);
    EXPECT_LT(b.at, c.at);
    // What played on the old output between the first and second piece is
    // not on the track.
    EXPECT_LT(rms(t.system, a.end + kRate / 5, b.at - kRate / 5), rms(ignored, 0, ignored.size()) / 100);
    EXPECT_LT(longest_run_near(t.system, kMicMarker), kWindow);
}

// No output at all. PulseAudio without a sink has no monitor: the system
// track is skipped with its reason in the log, and the recording runs with the
// microphone alone. WirePlumber puts its own "Dummy Output" in place of the
// last sink: its monitor is recorded (silence, ready to follow a real output
// that comes), and never the microphone, which is now the only real device.
TEST_P(SystemSoundTest, NoOutputNeverRecordsTheMicrophone) {
    int st = 1;
    server_->pactl("unload-module module-null-sink", &st);
    ASSERT_EQ(st, 0);
    const bool dummy = GetParam() == Server::Pipewire;
    ASSERT_TRUE(test::eventually([&] {
        auto sinks = server_->pactl("list short sinks");
        return dummy ? sinks.find("auto_null") != std::string::npos &&
                           sinks.find(test::kTestSinkName) == std::string::npos
                     : sinks.empty();
    })) << server_->pactl("list short sinks");
    feed_mic_marker();
    auto started = start_recording_capture(app_, RecordingMeta{}, std::nullopt);
    ASSERT_TRUE(started.ok()) << started.error().full();
    EXPECT_EQ(started->capture_system, dummy);
    if (dummy) {
        ASSERT_TRUE(recording_only("auto_null.monitor"));
        std::this_thread::sleep_for(2s);
        auto t = stop_and_read();
        expect_in_step(t);
        EXPECT_TRUE(std::all_of(t.system.begin(), t.system.end(), [](int16_t v) { return v == 0; }));
        EXPECT_GE(longest_run_near(t.mic, kMicMarker), t.mic.size() - kLengthSlack);
        return;
    }
    auto folder = dir_.path() / "recordings" / started->local_id;
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(folder / "system.wav"); }));
    EXPECT_EQ(app_.state->recorder.lock()->active->tracks.size(), 1u);
    auto stopped = stop_recording_tracks(app_);
    ASSERT_TRUE(stopped.ok()) << stopped.error().full();
    app_.state->finalising = false;
    EXPECT_EQ(stopped->recorded_files, std::vector<std::string>{"mic.wav"});
    EXPECT_NE(log_text().find("[WARN] spoor wordt overgeslagen: system: geen systeemgeluid beschikbaar: "
                              "de audioserver heeft geen standaarduitgang"),
              std::string::npos)
        << log_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemSoundTest, ::testing::Values(Server::Pulse, Server::Pipewire),
                         [](const auto& info) { return test::server_name(info.param); });

// Without an audio server the system track is skipped the same way.
TEST(SystemSoundNoServer, SkippedWithTheReason) {
    test::AudioTempDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "nobody").string()).c_str(), 1);
    auto host = platform::make_pulse_audio_host();
    audio::DeviceSource src{host.get(), std::nullopt, audio::kTargetRate, true};
    auto [tx, rx] = audio::make_block_channel();
    auto r = audio::choose_input_device(src, std::move(tx), std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full().rfind("geen systeemgeluid beschikbaar: verbinding met de audioserver: ", 0), 0u)
        << r.error().full();
}

}  // namespace
}  // namespace morquel
