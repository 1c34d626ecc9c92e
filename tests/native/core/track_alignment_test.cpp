// The tracks of one recording on one time line: each block is placed by when
// it was captured, relative to the recording's start, on simulated time.
#include <gtest/gtest.h>

#include <chrono>

#include "audio/track_writer.hpp"
#include "platform/audio.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_audio.hpp"
#include "support/writer_track.hpp"

namespace morquel::audio::alignment {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioWorld;

constexpr int64_t kRate = 16000;
constexpr int64_t kWithin = kRate * 40 / 1000;  // the tracks agree within 40 ms

int64_t samples_of(Duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * kRate / 1000000;
}

// One track's writer on its own simulated world, on a time line it may share.
struct Track : test::WriterTrack {
    // Runs the writer from `start` (its source opens then) until `stop_at`.
    std::vector<int16_t> run(bool is_system, Duration start, Duration stop_at,
                             std::shared_ptr<RecordingTimeline> timeline) {
        world.advance_to(world.start() + start);
        world.at(stop_at, [this] { stop->store(true); });
        return record(is_system, std::move(timeline));
    }
};

constexpr int16_t kMarker = 30000;

// Quiet blocks, and a marker captured from 2 s on for 100 ms.
std::optional<Block> with_marker(Duration due) {
    const bool marker = due > 2000ms && due <= 2100ms;  // a block covers the 20 ms before it is due
    return Block(320, marker ? kMarker : int16_t{7});
}

int64_t first_marker(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == kMarker) return static_cast<int64_t>(i);
    return -1;
}

// The computer's sound starts 150 ms after the microphone's first block (its
// source opens late): the moment captured at 2 s lies at the same sample on
// both tracks, and both run the recording's length.
TEST(TrackAlignment, ALateSystemSourceStartsWithSilenceForTheTimeBefore) {
    auto timeline = std::make_shared<RecordingTimeline>();
    Track mic, system;
    mic.world.produce = with_marker;
    system.world.produce = with_marker;
    auto m = mic.run(false, 0ms, 4s, timeline);
    auto s = system.run(true, 150ms, 4s, timeline);
    const int64_t at_mic = first_marker(m), at_system = first_marker(s);
    ASSERT_GE(at_mic, 0);
    ASSERT_GE(at_system, 0);
    EXPECT_EQ(at_mic, samples_of(2s));
    EXPECT_LE(std::abs(at_system - at_mic), kWithin) << "mic " << at_mic << " system " << at_system;
    // What came before the system source opened is silence, not sound.
    EXPECT_GE(std::count(s.begin(), s.begin() + samples_of(140ms), int16_t{0}), samples_of(140ms));
    EXPECT_LE(std::abs(static_cast<int64_t>(s.size()) - static_cast<int64_t>(m.size())), kWithin)
        << "mic " << m.size() << " system " << s.size();
}

// Capture times as the audio layer tells them: from each stream's frame
// count against when its buffers arrive (`late` says how long after it is due
// a block is handed over).
void stamp_like_the_audio_layer(FakeAudioWorld& world, std::function<Duration(Duration)> late) {
    auto clock = std::make_shared<platform::CaptureClock>(16000);
    const TimePoint t0 = world.start();
    world.delay = late;
    world.captured_at = [clock, late, t0](Duration due) { return clock->stamp(320, t0 + due + late(due)) - t0; };
}

// The microphone's first block is handed over 80 ms late, so it alone tells
// a start 80 ms later than the real one; the blocks on time after it show
// when the first sample was really captured, and the computer's sound,
// opened 150 ms on, is placed against that.
TEST(TrackAlignment, TheMicrophonesLaterBlocksTellWhenTheRecordingReallyBegan) {
    auto timeline = std::make_shared<RecordingTimeline>();
    Track mic, system;
    mic.world.produce = with_marker;
    system.world.produce = with_marker;
    stamp_like_the_audio_layer(mic.world, [](Duration due) { return due <= 20ms ? 80ms : 0ms; });
    stamp_like_the_audio_layer(system.world, [](Duration) { return 0ms; });
    auto m = mic.run(false, 0ms, 4s, timeline);
    auto s = system.run(true, 150ms, 4s, timeline);
    const int64_t at_mic = first_marker(m), at_system = first_marker(s);
    ASSERT_GE(at_mic, 0);
    ASSERT_GE(at_system, 0);
    EXPECT_LE(std::abs(at_system - at_mic), kWithin) << "mic " << at_mic << " system " << at_system;
}

// The value of the sample captured `index` samples after the start in a ramp
// (FakeAudioWorld's ramp_block: the block due at k×20 ms holds k×320+1, …).
int16_t ramp_at(int64_t index) { return static_cast<int16_t>(1 + (index + 320) % 30000); }

// Samples on the track that are not the sound captured at their own moment
// (padding, zero, is let be).
int64_t misplaced(const std::vector<int16_t>& s) {
    int64_t wrong = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0 && s[i] != ramp_at(static_cast<int64_t>(i))) ++wrong;
    return wrong;
}

// The server holds half a second of the computer's sound back and hands it
// over at once, after the writer padded that time with silence: the late
// fragment takes the place of its padding instead of being added after it,
// so what follows stays where it was captured and the track keeps the
// recording's length. Read as a table: how late, and for how long.
TEST(TrackAlignment, ALateFragmentTakesThePlaceOfTheSilencePaddedForIt) {
    struct Case {
        Duration from, to, handed_over;
    };
    const Case cases[] = {
        {1000ms, 1500ms, 1600ms},  // padded up to nearly its end
        {1000ms, 1300ms, 2500ms},  // padded past it, and sound came after
        {500ms, 520ms, 900ms},     // one block, long after
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.count() / 1000000) + " ms");
        Track system;
        system.world.delay = [c](Duration due) { return due > c.from && due <= c.to ? c.handed_over - due : 0ms; };
        auto s = system.run(true, 0ms, 4s, std::make_shared<RecordingTimeline>());
        EXPECT_EQ(misplaced(s), 0);
        // Every captured block is there.
        const auto zeros = std::count(s.begin(), s.end(), int16_t{0});
        EXPECT_LE(zeros, kWithin);
        EXPECT_LE(std::abs(static_cast<int64_t>(s.size()) - samples_of(4s)), samples_of(120ms)) << s.size();
    }
}

// Where the sound captured at sample `index` lies on the track, looked for
// within half a second of there (a ramp repeats), or -1.
int64_t where(const std::vector<int16_t>& s, int64_t index) {
    const int64_t from = std::max<int64_t>(0, index - kRate / 2);
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(s.size()), index + kRate / 2);
    for (int64_t i = from; i < to; ++i)
        if (s[static_cast<size_t>(i)] == ramp_at(index)) return i;
    return -1;
}

// The output delivers nothing for 5 s with no word from the server (its
// sink stopped), and the stream's capture clock takes a second to see that:
// the sound after the stop follows the silence padded for it, never lands
// back in it, and from then on lies where it was captured.
TEST(TrackAlignment, SoundAfterAStretchWithoutCaptureFollowsItsSilence) {
    Track system;
    system.world.produce = [](Duration due) -> std::optional<Block> {
        if (due > 1000ms && due <= 6000ms) return std::nullopt;
        return test::ramp_block(due);
    };
    stamp_like_the_audio_layer(system.world, [](Duration) { return 0ms; });
    auto s = system.run(true, 0ms, 9s, std::make_shared<RecordingTimeline>());
    EXPECT_LE(std::abs(static_cast<int64_t>(s.size()) - samples_of(9s)), samples_of(120ms)) << s.size();
    // Right after the stop within the writer's 100 ms, and later exactly.
    EXPECT_LE(std::abs(where(s, samples_of(6100ms)) - samples_of(6100ms)), samples_of(100ms));
    EXPECT_LE(std::abs(where(s, samples_of(8000ms)) - samples_of(8000ms)), kWithin);
}

// Capture times that bunch (a source that stamps what it hands over late as
// captured just now) never cost sound: a block whose time lies over sound
// already written follows on after it.
TEST(TrackAlignment, BlocksStampedOverSoundAlreadyWrittenFollowOnAndAreAllKept) {
    Track system;
    system.world.delay = [](Duration due) { return due > 1000ms && due <= 1500ms ? 1600ms - due : 0ms; };
    system.world.captured_at = [](Duration due) { return due > 1000ms && due <= 1500ms ? 1000ms : due - 20ms; };
    auto s = system.run(true, 0ms, 3s, std::make_shared<RecordingTimeline>());
    std::vector<int16_t> sound;
    for (auto v : s)
        if (v != 0) sound.push_back(v);
    EXPECT_EQ(sound, system.world.fed);
}

// The capture clock of a stream tells when each buffer was captured from the
// stream's frame count. A buffer that comes far later than its frames give
// is stamped at the latest moment it can have been captured; the pace of
// the arrivals after it tells a batch the server held back (the rest comes
// at once, and the last of it on time) from a stretch without capture (the
// rest comes at the pace of its frames).
TEST(CaptureClock, TellsAStallFromALateBatchByThePaceOfArrivals) {
    using platform::CaptureClock;
    const platform::CaptureTime t0(std::chrono::hours(1));
    auto near = [](platform::CaptureTime a, platform::CaptureTime b) {
        return std::abs(std::chrono::duration_cast<std::chrono::microseconds>(a - b).count()) <= 200;
    };
    CaptureClock clock(16000);
    // 20 ms buffers; the first arrives 10 ms late (which it cannot yet
    // tell), the second on time and so shows when the first was captured.
    EXPECT_EQ(clock.stamp(320, t0 + 30ms), t0 + 10ms);
    EXPECT_EQ(clock.stamp(320, t0 + 40ms), t0 + 20ms);
    // Half a second held back, then handed over at once: each of the batch
    // is stamped no later than it can have been captured, and the last of
    // it, on time, where it was.
    size_t k = 2;
    for (; k < 27; ++k) {
        auto at = clock.stamp(320, t0 + 560ms);
        EXPECT_LE(at, t0 + 540ms) << k;
        EXPECT_GE(at, t0 + k * 20ms - 200us) << k;
    }
    EXPECT_TRUE(near(clock.stamp(320, t0 + 560ms), t0 + k * 20ms));
    // On time for two seconds more: each where it was captured.
    for (++k; k < 128; ++k) EXPECT_TRUE(near(clock.stamp(320, t0 + (k + 1) * 20ms), t0 + k * 20ms)) << k;
    // Capture stops for 3 s with no word of it: from the first buffer after
    // it on, each is placed where it was captured, as they come at the pace
    // of their frames.
    for (size_t i = 0; i < 150; ++i, ++k)
        EXPECT_TRUE(near(clock.stamp(320, t0 + 3s + (k + 1) * 20ms), t0 + 3s + k * 20ms)) << i;
    clock.restart();
    EXPECT_EQ(clock.stamp(320, t0 + 20s), t0 + 20s - 20ms);
}

}  // namespace
}  // namespace morquel::audio::alignment
