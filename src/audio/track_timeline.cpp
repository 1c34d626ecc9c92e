/*
 * Turns steady-clock moments into sample positions. The shared time line keeps one origin and a
 * list of pauses behind a mutex; a moment becomes the time since the origin less the pauses, then
 * a sample count at the track's rate. Separately, a clock without pauses tells how much silence a
 * track owes.
 */
#include "audio/track_timeline.hpp"

#include <cmath>
#include <limits>

namespace morquel::audio {
namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

uint64_t silence_gap(SampleClock& c, TimePoint now, uint64_t n) {
    double elapsed = now > c.base ? seconds(now - c.base) : 0.0;
    double exp = static_cast<double>(c.rate) * elapsed;
    uint64_t expected;
    if (!(exp > 0.0))
        expected = 0;
    else if (exp >= 18446744073709551615.0)
        expected = std::numeric_limits<uint64_t>::max();
    else
        expected = static_cast<uint64_t>(exp);
    // At rate 16000, one second in, with 14000 written and n = 160, 14160 + 1600 falls short of
    // 16000, so 1840 samples are owed; with 14300 written nothing is.
    uint64_t slack = c.rate / 10;
    // Saturating: written + n + slack never wraps.
    uint64_t have = c.written;
    have = have > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : have + n;
    have = have > std::numeric_limits<uint64_t>::max() - slack ? std::numeric_limits<uint64_t>::max() : have + slack;
    if (have >= expected) return 0;
    uint64_t old = c.written;
    // The `n` new samples are not counted here; the caller adds them once written. `expected`
    // exceeds `n` at this point, so this cannot wrap.
    c.written = expected - n;
    return expected - (old + n);
}

TimePoint RecordingTimeline::origin_or(TimePoint candidate) {
    std::lock_guard g(m_);
    if (!origin_) origin_ = candidate;
    return *origin_;
}

void RecordingTimeline::move_earlier(TimePoint t) {
    std::lock_guard g(m_);
    if (origin_ && t < *origin_) origin_ = t;
}

void RecordingTimeline::note_paused(bool paused, TimePoint now) {
    std::lock_guard g(m_);
    const bool under_way = !pauses_.empty() && !pauses_.back().end;
    if (paused) {
        if (under_way) return;
        // A track that lives by a clock of its own may see a pause another
        // track already closed; it is the same pause.
        for (const auto& p : pauses_)
            if (p.start <= now && now <= *p.end) return;
        // Added only when no pause is under way, so just the last entry can lack an end.
        pauses_.push_back({now, std::nullopt});
    } else if (under_way && now >= pauses_.back().start) {
        pauses_.back().end = now;
    }
}

bool RecordingTimeline::paused_at(TimePoint t) {
    std::lock_guard g(m_);
    for (const auto& p : pauses_)
        if (p.start <= t && (!p.end || t < *p.end)) return true;
    return false;
}

// Expects the caller to hold `m_`, which is not recursive.
Duration RecordingTimeline::paused_before(TimePoint t) const {
    Duration sum{};
    for (const auto& p : pauses_) {
        if (p.start >= t) continue;
        const TimePoint end = p.end && *p.end < t ? *p.end : t;
        sum += end - p.start;
    }
    return sum;
}

Duration RecordingTimeline::recorded_until(TimePoint t) {
    std::lock_guard g(m_);
    if (!origin_ || t <= *origin_) return Duration::zero();
    // A pause begun before the origin (a moment no track captured yet)
    // counts from the origin only.
    Duration before_origin = paused_before(*origin_);
    // With the origin at 10 s and a pause from 8 to 11 s, t = 20 s gives 10 - (3 - 2) = 9 s.
    const Duration d = (t - *origin_) - (paused_before(t) - before_origin);
    return d > Duration::zero() ? d : Duration::zero();
}

int64_t timeline_position(RecordingTimeline& timeline, TimePoint t, uint32_t rate) {
    return static_cast<int64_t>(std::floor(seconds(timeline.recorded_until(t)) * static_cast<double>(rate)));
}

int64_t position_of(const SampleClock& c, TimePoint t) {
    // Rounding down keeps half a sample before the base at -1; a bare cast would give 0.
    return static_cast<int64_t>(std::floor(seconds(t - c.base) * static_cast<double>(c.rate)));
}

}  // namespace morquel::audio
