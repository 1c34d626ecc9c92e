#pragma once
// A recording clock that moves only when the test moves it, for tests against
// a real audio server: durations and pauses come out exact however busy the
// machine is. Its sleeps are real (cut short by the stop), so the watchers
// still look at the tracks as often as they would.
#include <atomic>
#include <chrono>

#include "audio/watch_clock.hpp"

namespace morquel::test {

class HeldWatchClock final : public audio::WatchClock {
public:
    audio::TimePoint now() override { return audio::TimePoint(std::chrono::hours(1000)) + offset(); }
    bool sleep(audio::Wakeup& wake, audio::Duration d) override { return wake.wait_for(d); }
    void advance(audio::Duration d) { ticks_ += d.count(); }

private:
    audio::Duration offset() const { return audio::Duration(ticks_.load()); }
    std::atomic<audio::Duration::rep> ticks_{0};
};

}  // namespace morquel::test
