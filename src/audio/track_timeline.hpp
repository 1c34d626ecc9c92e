#pragma once
// Where a track's samples lie on the recording's time line: the origin all
// tracks share, the clock that tells how many samples a track owes by a
// moment, and the slack within which a block counts as following on.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/source.hpp"
#include "audio/writer_clock.hpp"

namespace morquel::audio {

// The recording's one time line, shared by all its tracks: it begins when
// the first track captured its first sample, and the pauses are cut out of
// it. Every track places its samples by their capture time on it, so one
// moment lies at the same sample in each track however late a track's
// source started, and a pause made before a track's source opened is left
// out of that track just as it is out of the others.
class RecordingTimeline {
public:
    // The origin; fixed at `candidate` when no track has fixed it yet.
    TimePoint origin_or(TimePoint candidate);
    // The track that fixed the origin learns, from later blocks, that its
    // first sample was captured earlier than its first block told.
    void move_earlier(TimePoint t);

    // What a track's writer saw of the paused flag at `now`. The first
    // track to see a pause begin or end fixes that moment for all.
    void note_paused(bool paused, TimePoint now);
    // Whether `t` lies inside a pause (one still under way included).
    bool paused_at(TimePoint t);
    // The time of the recording up to `t`: from the origin, less the pauses
    // before it (0 before the origin; a moment inside a pause counts as its
    // beginning).
    Duration recorded_until(TimePoint t);

private:
    struct Pause {
        TimePoint start;
        std::optional<TimePoint> end;  // none: under way
    };
    Duration paused_before(TimePoint t) const;

    std::mutex m_;
    std::optional<TimePoint> origin_;
    std::vector<Pause> pauses_;
};

// Where a moment lies on the recording's time line, in whole samples.
int64_t timeline_position(RecordingTimeline& timeline, TimePoint t, uint32_t rate);

// Samples of silence owed before `n` new samples so the track keeps up with a
// clock that counts `rate` samples per second from `base`. Up to 100 ms of lag
// is let be; beyond that the track is brought back exactly to the clock.
struct SampleClock {
    TimePoint base;
    uint64_t written = 0;
    uint32_t rate = kTargetRate;
};
uint64_t silence_gap(SampleClock& clock, TimePoint now, uint64_t n);

// Where a moment lies on a clock's track, in whole samples (negative: before
// the clock's base).
int64_t position_of(const SampleClock& c, TimePoint t);

// A block whose capture time puts it this close to where the track ends is
// taken as following on: capture times jitter by a few milliseconds, and
// filling or cutting such slivers would click.
inline constexpr Duration kPlacementSlack = std::chrono::milliseconds(20);
// A fragment can come this late at most; a block whose capture time lies
// further back than that is from a source whose clock has not yet caught up
// with a stretch in which it captured nothing, and follows on after the
// silence padded for that stretch.
inline constexpr Duration kLateFragmentLimit = std::chrono::seconds(2);

}  // namespace morquel::audio
