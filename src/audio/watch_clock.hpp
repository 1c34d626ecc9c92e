#pragma once
// Time for the recording's watcher threads: the monotonic clock and a sleep
// that a stop or a quit cuts short. Tests give a simulated clock, so the
// three-hour cap is checked without waiting three hours.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/writer_clock.hpp"

namespace morquel::audio {

// Fired once, at the recording's stop (or a quit); wakes every sleeping watcher.
class Wakeup {
public:
    void fire() {
        {
            std::lock_guard g(m_);
            fired_ = true;
        }
        cv_.notify_all();
    }
    bool fired() {
        std::lock_guard g(m_);
        return fired_;
    }
    // True when woken (now or during the wait).
    bool wait_for(Duration d) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, d, [&] { return fired_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool fired_ = false;
};

class WatchClock {
public:
    virtual ~WatchClock() = default;
    virtual TimePoint now() = 0;
    // Sleeps d unless woken; true when woken.
    virtual bool sleep(Wakeup& wake, Duration d) = 0;
};

std::shared_ptr<WatchClock> real_watch_clock();

// The clocks a recording lives by: the real ones unless a test set others
// (before a start; they are handed to that recording's threads).
struct RecorderTiming {
    std::shared_ptr<WriterClock> writer;
    std::shared_ptr<WatchClock> watch;
    // When the start stops waiting for a track's first answer, `limit` from
    // now; empty: the monotonic clock's now + `limit`.
    std::function<TimePoint(Duration limit)> start_deadline;
};
RecorderTiming& recorder_timing();

}  // namespace morquel::audio
