#pragma once
// Where a track's blocks go when they are placed by capture time: silence
// fills the time before a block, a fragment that comes late takes the place
// of the silence padded for its time, sound already written is never
// overwritten, and a run of sound whose later blocks show that its first
// block came late is moved back into the silence before it.
#include <cstdint>
#include <span>
#include <vector>

#include "audio/track_timeline.hpp"
#include "audio/wav.hpp"
#include "lib/base/error.hpp"

namespace morquel::audio {

// A run of sound is kept in memory this long from its start, so that it can
// still be moved back when its later blocks show it came late.
inline constexpr Duration kMovableRun = std::chrono::seconds(2);

// The end of a placed track and the run of sound it ends with.
struct Placement {
    // `written`: the samples on the track, padding included. The writer
    // keeps `base` such that the clock counts the time line's samples up to
    // now (the origin moved by the pauses so far).
    SampleClock clock;
    // Samples at the track's end that are padding, not sound: a late
    // fragment may still take their place.
    uint64_t padded_tail = 0;
    // The sound since the last stretch the track was padded for.
    uint64_t run_at = 0;
    uint64_t run_length = 0;
    // Padding right before the run, which the run may move back into.
    uint64_t run_room = 0;
    // The run's samples while it is no longer than kMovableRun.
    std::vector<int16_t> run;
};

// A placement that begins at the end of `written` samples of sound.
Placement start_placement(TimePoint base, uint64_t written, uint32_t rate);

// Appends `n` samples of padding for time without sound.
Status pad_placement(Placement& p, wav::FileWriter& file, uint64_t n);

// A block whose first sample lies at `at` on the time line.
Status place_block(Placement& p, wav::FileWriter& file, std::span<const int16_t> block, int64_t at);

// A block without a capture time: it follows on after the padding.
Status append_block(Placement& p, wav::FileWriter& file, std::span<const int16_t> block);

}  // namespace morquel::audio
