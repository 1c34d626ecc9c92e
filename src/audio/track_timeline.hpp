#pragma once
// Where a track's samples lie on the recording's time line: the origin all
// tracks share, the clock that tells how many samples a track owes by a
// moment, and the slack within which a block counts as following on.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "audio/source.hpp"
#include "audio/writer_clock.hpp"

namespace morquel::audio {

// The moment a recording's time line begins, shared by all its tracks: the
// first track to capture a sample fixes it, and every track places its
// samples by their capture time relative to it, so one moment lies at the
// same sample in each track however late a track's source started.
class RecordingTimeline {
public:
    // The origin; fixed at `candidate` when no track has fixed it yet.
    TimePoint origin_or(TimePoint candidate) {
        std::lock_guard g(m_);
        if (!origin_) origin_ = candidate;
        return *origin_;
    }
    // The track that fixed the origin learns, from later blocks, that its
    // first sample was captured earlier than its first block told.
    void move_earlier(TimePoint t) {
        std::lock_guard g(m_);
        if (origin_ && t < *origin_) origin_ = t;
    }

private:
    std::mutex m_;
    std::optional<TimePoint> origin_;
};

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
