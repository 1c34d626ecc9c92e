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
    uint64_t slack = c.rate / 10;
    // Saturating: written + n + slack never wraps.
    uint64_t have = c.written;
    have = have > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : have + n;
    have = have > std::numeric_limits<uint64_t>::max() - slack ? std::numeric_limits<uint64_t>::max() : have + slack;
    if (have >= expected) return 0;
    uint64_t old = c.written;
    c.written = expected - n;
    return expected - (old + n);
}

int64_t position_of(const SampleClock& c, TimePoint t) {
    return static_cast<int64_t>(std::floor(seconds(t - c.base) * static_cast<double>(c.rate)));
}

}  // namespace morquel::audio
