#pragma once
// The time a track writer lives by: the monotonic clock, the wait for the next
// block and the outage sleep. Tests give a simulated clock so hours of
// recording play out in milliseconds.
#include <chrono>
#include <memory>

#include "audio/block_channel.hpp"

namespace morquel::audio {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

class WriterClock {
public:
    virtual ~WriterClock() = default;
    virtual TimePoint now() = 0;
    virtual BlockReceiver::Outcome recv_until(BlockReceiver& rx, TimePoint deadline, Block& out,
                                              CaptureStamp* captured) = 0;
    virtual void sleep_for(Duration d) = 0;
};

std::shared_ptr<WriterClock> real_writer_clock();

}  // namespace morquel::audio
