// Both tracks of a recording on one time line through the turns a recording
// takes: a pause made before the computer-sound source opened, a microphone
// that comes back, a late first block of a run, a stretch without capture;
// each alone, combined and repeated. Every block is stamped as the audio
// layer stamps it (the stream's capture clock over when its buffers arrive),
// on simulated time. Marked sound captured at many moments must lie at the
// same sample in both tracks, within 40 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "audio/track_writer.hpp"
#include "platform/audio.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_audio.hpp"
#include "support/writer_track.hpp"

namespace morquel::audio::turns {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioWorld;

constexpr int64_t kRate = 16000;
constexpr int64_t kWithin = kRate * 40 / 1000;

using Span = std::pair<Duration, Duration>;  // from, to (from the recording's start)

bool within(const std::vector<Span>& spans, Duration t, Duration margin = 0ms) {
    for (const auto& [from, to] : spans)
        if (t + margin >= from && t < to + margin) return true;
    return false;
}

struct Turns {
    std::string name;
    Duration length = 10s;
    Duration system_opens = 150ms;     // the computer-sound source opens then
    std::vector<Span> pauses;          // the user pauses and resumes
    std::vector<Span> mic_gone;        // the microphone is unplugged
    Duration mic_first_late = 0ms;     // each new microphone stream's first block
    Duration system_first_late = 0ms;  // the computer sound's first block
    std::vector<Duration> switches;    // the output changes: a new stream on the monitor
    Duration switch_first_late = 0ms;  // its first block
    std::vector<Span> system_stalls;   // the output captures nothing, with no word of it
    std::vector<Span> mic_stalls;      // the microphone does
};

// Markers: 80 ms of a value of their own, captured every 400 ms.
constexpr Duration kMarkerEvery = 400ms;
constexpr Duration kMarkerLength = 80ms;
int16_t marker_value(size_t i) { return static_cast<int16_t>(20000 + i); }

std::optional<Block> marked(Duration due) {
    const Duration captured = due - 20ms;
    const auto i = static_cast<size_t>((captured - 200ms) / kMarkerEvery);
    const Duration from = 200ms + static_cast<int64_t>(i) * kMarkerEvery;
    const bool marker = captured >= from && captured < from + kMarkerLength;
    return Block(320, marker ? marker_value(i) : int16_t{7});
}

// Stamps blocks as the audio layer does: a capture clock per stream over
// the moments its buffers arrive. The first block of each run (a stream
// opened, the output switched) may come late; those after it that are due
// meanwhile come with it.
class Stamper {
public:
    Stamper(FakeAudioWorld& world, Duration first_late, std::vector<Duration> restarts = {},
            Duration restart_late = 0ms)
        : world_(world), restarts_(std::move(restarts)), restart_late_(restart_late) {
        world.on_open = [this, first_late] {
            clock_.restart();
            late_next_ = first_late;
            last_arrival_ = Duration::min();
        };
        world.delay = [this](Duration due) { return arrival(due) - due; };
        world.captured_at = [this](Duration due) {
            return clock_.stamp(320, world_.start() + arrivals_.at(due)) - world_.start();
        };
    }

private:
    Duration arrival(Duration due) {
        for (Duration r : restarts_)
            if (due > r && due <= r + 20ms) {
                clock_.restart();
                late_next_ = restart_late_;
            }
        Duration at = due + late_next_;
        late_next_ = 0ms;
        at = std::max(at, last_arrival_);
        last_arrival_ = at;
        arrivals_[due] = at;
        return at;
    }

    FakeAudioWorld& world_;
    platform::CaptureClock clock_{16000};
    std::vector<Duration> restarts_;
    Duration restart_late_;
    Duration late_next_ = 0ms;
    Duration last_arrival_ = Duration::min();
    std::map<Duration, Duration> arrivals_;
};

struct Track : test::WriterTrack {
    // The pause command marks the time line as it sets the flag; the tracks
    // run one after the other here, so the first marks it for both.
    std::vector<int16_t> run(bool is_system, const Turns& t, std::shared_ptr<RecordingTimeline> timeline) {
        for (const auto& [from, to] : t.pauses) {
            world.at(from, [this, timeline] {
                timeline->note_paused(true, world.now());
                paused->store(true);
            });
            world.at(to, [this, timeline] {
                timeline->note_paused(false, world.now());
                paused->store(false);
            });
        }
        world.at(t.length, [this] { stop->store(true); });
        world.advance_to(world.start() + (is_system ? t.system_opens : 0ms));
        return record(is_system, std::move(timeline));
    }
};

int64_t find(const std::vector<int16_t>& s, int16_t v) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == v) return static_cast<int64_t>(i);
    return -1;
}

std::string ms(int64_t samples) { return std::to_string(samples * 1000 / kRate) + " ms"; }

// Records the turns on both tracks and compares where each marker lies that
// both sides captured: away from a pause, an outage (until the microphone's
// source is back, a rebuild waits a second) and a stall, and after the
// computer sound's first block.
void check(const Turns& t) {
    SCOPED_TRACE(t.name);
    auto timeline = std::make_shared<RecordingTimeline>();
    Track mic, system;
    mic.world.produce = [&t](Duration due) -> std::optional<Block> {
        if (within(t.mic_stalls, due - 20ms)) return std::nullopt;
        return marked(due);
    };
    system.world.produce = [&t](Duration due) -> std::optional<Block> {
        if (within(t.system_stalls, due - 20ms)) return std::nullopt;
        return marked(due);
    };
    mic.world.present = [&t](Duration at) { return !within(t.mic_gone, at); };
    Stamper mic_stamps(mic.world, t.mic_first_late);
    Stamper system_stamps(system.world, t.system_first_late, t.switches, t.switch_first_late);
    auto m = mic.run(false, t, timeline);
    auto s = system.run(true, t, timeline);
    ASSERT_FALSE(m.empty());
    ASSERT_FALSE(s.empty());
    std::vector<Span> mic_out;
    for (const auto& [from, to] : t.mic_gone) mic_out.push_back({from, to + 1500ms});
    int compared = 0;
    for (size_t i = 0;; ++i) {
        const Duration at = 200ms + static_cast<int64_t>(i) * kMarkerEvery;
        if (at + 500ms > t.length) break;
        if (at < t.system_opens + std::max(t.system_first_late, t.switch_first_late) + 100ms) continue;
        if (within(t.pauses, at, 150ms) || within(mic_out, at, 150ms) || within(t.system_stalls, at, 150ms) ||
            within(t.mic_stalls, at, 150ms))
            continue;
        bool near_switch = false;
        for (Duration sw : t.switches) near_switch |= at + 150ms >= sw && at < sw + t.switch_first_late + 150ms;
        if (near_switch) continue;
        const int64_t on_mic = find(m, marker_value(i)), on_system = find(s, marker_value(i));
        const std::string what = "marker at " + std::to_string(at / 1ms) + " ms";
        EXPECT_GE(on_mic, 0) << what << " is not on the microphone's track";
        EXPECT_GE(on_system, 0) << what << " is not on the computer-sound track";
        if (on_mic < 0 || on_system < 0) continue;
        EXPECT_LE(std::abs(on_system - on_mic), kWithin)
            << what << ": mic " << ms(on_mic) << ", system " << ms(on_system) << " (apart by " << ms(on_system - on_mic)
            << ")";
        ++compared;
    }
    EXPECT_GE(compared, 4) << "too few markers compared";
}

// Each of these parted the tracks for the rest of the recording (by 0.1 to
// 2 s) before the pauses were held on the recording's one time line and
// every run of sound placed by when it was captured.
TEST(TimelineTurns, MarkedSoundLiesAtTheSameSampleInBothTracks) {
    const Turns cases[] = {
        // A pause made before the computer-sound source opened.
        {.name = "pause 1-2 s, monitor opens at 3 s", .system_opens = 3s, .pauses = {{1s, 2s}}},
        {.name = "pause 1-4 s, monitor opens at 3 s", .system_opens = 3s, .pauses = {{1s, 4s}}},
        // A microphone that comes back.
        {.name = "mic gone at 2 s for 0.5 s", .mic_gone = {{2s, 2500ms}}},
        {.name = "mic gone, new stream 150 ms late", .mic_gone = {{2s, 2500ms}}, .mic_first_late = 150ms},
        // A late first block of the computer sound's run.
        {.name = "system first block 80 ms late", .system_first_late = 80ms},
        {.name = "system first block 250 ms late", .system_first_late = 250ms},
        {.name = "output switch, first block 150 ms late", .switches = {4s}, .switch_first_late = 150ms},
        // A stretch without capture and without a word of it.
        {.name = "stall 0.3 s", .system_stalls = {{3s, 3300ms}}},
        {.name = "stall 1 s", .system_stalls = {{3s, 4s}}},
        {.name = "stall 1.5 s", .system_stalls = {{3s, 4500ms}}},
        {.name = "stall 2 s", .system_stalls = {{3s, 5s}}},
        {.name = "microphone stall 0.5 s", .mic_stalls = {{3s, 3500ms}}},
        // Combined.
        {.name = "pause before the monitor opens, its first block late",
         .system_opens = 3s,
         .pauses = {{1s, 2s}},
         .system_first_late = 150ms},
        // Repeated.
        {.name = "every turn, twice",
         .length = 20s,
         .system_opens = 3s,
         .pauses = {{1s, 2s}, {9s, 10s}},
         .mic_gone = {{5s, 5500ms}, {14s, 14300ms}},
         .mic_first_late = 100ms,
         .system_first_late = 120ms,
         .switches = {7s, 17s},
         .switch_first_late = 150ms,
         .system_stalls = {{11s, 11500ms}, {12500ms, 13500ms}},
         .mic_stalls = {{16s, 16400ms}, {18s, 18200ms}}},
    };
    for (const auto& t : cases) check(t);
}

// Turns the tracks already came through in step, and still must.
TEST(TimelineTurns, WhatStayedInStepStaysInStep) {
    const Turns cases[] = {
        {.name = "steady"},
        {.name = "pause 2-3 s, both open", .pauses = {{2s, 3s}}},
        {.name = "mic back late during a pause",
         .pauses = {{2200ms, 4s}},
         .mic_gone = {{2s, 2500ms}},
         .mic_first_late = 150ms},
    };
    for (const auto& t : cases) check(t);
}

// The time line's clock: pauses are cut out of it wherever a track stands,
// the first to see a pause begin or end fixes it, and a pause seen again by
// a track on a clock of its own is the same pause.
TEST(RecordingTimeline, CutsEachPauseOutOnceForEveryTrack) {
    RecordingTimeline line;
    const TimePoint t0(std::chrono::hours(5));
    EXPECT_EQ(line.recorded_until(t0 + 1s), 0s);  // no origin yet
    EXPECT_EQ(line.origin_or(t0), t0);
    line.note_paused(true, t0 + 1s);
    line.note_paused(true, t0 + 1100ms);  // another track, later: under way
    EXPECT_TRUE(line.paused_at(t0 + 1500ms));
    EXPECT_EQ(line.recorded_until(t0 + 1500ms), 1s);  // inside: its beginning
    line.note_paused(false, t0 + 3s);
    line.note_paused(false, t0 + 3050ms);  // the other track: already over
    line.note_paused(true, t0 + 2s);       // a track that runs behind: the same pause
    EXPECT_FALSE(line.paused_at(t0 + 3s));
    EXPECT_EQ(line.recorded_until(t0 + 5s), 3s);
    line.note_paused(true, t0 + 6s);
    line.note_paused(false, t0 + 6500ms);
    EXPECT_EQ(line.recorded_until(t0 + 7s), 4500ms);
    line.move_earlier(t0 - 100ms);
    EXPECT_EQ(line.recorded_until(t0 + 7s), 4600ms);
    EXPECT_EQ(timeline_position(line, t0 + 7s, 16000), 4600 * 16);
}

}  // namespace
}  // namespace morquel::audio::turns
