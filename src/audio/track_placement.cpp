#include "audio/track_placement.hpp"

#include <algorithm>

namespace morquel::audio {
namespace {

int64_t samples_in(Duration d, uint32_t rate) {
    return static_cast<int64_t>(rate) * std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000000;
}

Status write_error(Status s) {
    if (!s) return std::move(s).error().context("WAV-sample schrijven");
    return {};
}

// Moves the run `by` samples back into the padding before it; what it
// leaves behind at its end becomes padding.
Status move_run_back(Placement& p, wav::FileWriter& file, uint64_t by) {
    const uint64_t old_at = p.run_at, old_end = p.run_at + p.run_length;
    const uint64_t new_at = old_at - by, new_end = old_end - by;
    MQ_CHECK(write_error(file.overwrite(new_at, p.run)));
    const uint64_t freed_from = std::max(old_at, new_end);
    if (freed_from < old_end) {
        const std::vector<int16_t> zeros(static_cast<size_t>(old_end - freed_from), 0);
        MQ_CHECK(write_error(file.overwrite(freed_from, zeros)));
    }
    p.run_at = new_at;
    p.run_room -= by;
    p.padded_tail = p.clock.written - new_end;
    return {};
}

void begin_run(Placement& p, uint64_t at, uint64_t room) {
    p.run_at = at;
    p.run_length = 0;
    p.run_room = room;
    p.run.clear();
}

void extend_run(Placement& p, std::span<const int16_t> block) {
    const bool kept = p.run_room > 0 && p.run_length == p.run.size();
    p.run_length += block.size();
    if (kept && p.run_length <= static_cast<uint64_t>(samples_in(kMovableRun, p.clock.rate))) {
        p.run.insert(p.run.end(), block.begin(), block.end());
    } else {
        p.run.clear();
        p.run.shrink_to_fit();
    }
}

// The run can still be moved: it ends the track's sound and its samples are
// all kept.
bool movable(const Placement& p, uint64_t audio_end) {
    return p.run_room > 0 && p.run_length > 0 && p.run.size() == p.run_length && p.run_at + p.run_length == audio_end;
}

}  // namespace

Placement start_placement(TimePoint base, uint64_t written, uint32_t rate) {
    Placement p;
    p.clock = SampleClock{base, written, rate};
    begin_run(p, written, 0);
    return p;
}

Status pad_placement(Placement& p, wav::FileWriter& file, uint64_t n) {
    if (n == 0) return {};
    if (auto s = file.append_silence(n); !s) return std::move(s).error().context("stilte schrijven");
    p.clock.written += n;
    p.padded_tail += n;
    return {};
}

Status place_block(Placement& p, wav::FileWriter& file, std::span<const int16_t> block, int64_t at_captured) {
    const uint32_t rate = p.clock.rate;
    const int64_t slack = samples_in(kPlacementSlack, rate);
    auto audio_end = [&p] { return p.clock.written - std::min(p.padded_tail, p.clock.written); };
    int64_t d = at_captured - static_cast<int64_t>(audio_end());
    // A block captured earlier than the run so far puts it: the run's first
    // block came late (it alone told when the run began), so the run goes
    // back to where its later blocks put it, as far as padding lies before
    // it. A few samples of jitter are let be.
    if (d < -(slack / 4) && movable(p, audio_end())) {
        MQ_CHECK(move_run_back(p, file, std::min(static_cast<uint64_t>(-d), p.run_room)));
        d = at_captured - static_cast<int64_t>(audio_end());
    }
    const uint64_t w = p.clock.written;
    const uint64_t end = audio_end();
    // Sound is never left out: a block whose time lies over sound already
    // written follows on after it.
    uint64_t at = end;
    uint64_t room = 0;
    if (d > slack) {
        at = end + static_cast<uint64_t>(d);
        room = at - end;
    }
    // A block whose capture time lies further back than a fragment can come
    // late is from a source whose clock has not caught up with a stretch in
    // which it captured nothing: it follows on after that stretch's padding.
    if (static_cast<int64_t>(w) - (static_cast<int64_t>(end) + d) > samples_in(kLateFragmentLimit, rate)) {
        at = w;
        room = 0;
    }
    if (at != end) begin_run(p, at, room);
    if (at > w) {
        MQ_CHECK(pad_placement(p, file, at - w));
    }
    const uint64_t tail = p.clock.written - at;  // padding the block lands on
    const size_t over = static_cast<size_t>(std::min<uint64_t>(block.size(), tail));
    if (over > 0) MQ_CHECK(write_error(file.overwrite(at, block.first(over))));
    if (over < block.size()) MQ_CHECK(write_error(file.append(block.subspan(over))));
    const uint64_t block_end = at + block.size();
    if (block_end >= p.clock.written) {
        p.clock.written = block_end;
        p.padded_tail = 0;
    } else {
        p.padded_tail = p.clock.written - block_end;
    }
    extend_run(p, block);
    return {};
}

Status append_block(Placement& p, wav::FileWriter& file, std::span<const int16_t> block) {
    if (p.padded_tail > 0) begin_run(p, p.clock.written, 0);
    MQ_CHECK(write_error(file.append(block)));
    p.clock.written += block.size();
    p.padded_tail = 0;
    extend_run(p, block);
    return {};
}

}  // namespace morquel::audio
