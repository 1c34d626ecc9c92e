#pragma once
// A simulated audio world for the recorder's tests: virtual time that a track
// writer lives by (as its WriterClock), fake devices that deliver 20 ms blocks
// on that time line, and one-shot events (stop, pause, a device that vanishes).
// Everything runs on the caller's thread, so minutes of recording take
// milliseconds and every run is the same.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/source.hpp"
#include "audio/writer_clock.hpp"

namespace morquel::test {

class FakeAudioWorld : public audio::WriterClock {
public:
    using TimePoint = audio::TimePoint;
    using Duration = audio::Duration;

    FakeAudioWorld();

    TimePoint now() override { return t_; }
    audio::BlockReceiver::Outcome recv_until(audio::BlockReceiver& rx, TimePoint deadline, audio::Block& out,
                                             audio::CaptureStamp* captured) override;
    void sleep_for(Duration d) override { advance_to(t_ + d); }

    TimePoint start() const { return t0_; }
    Duration elapsed() const { return t_ - t0_; }
    void advance_to(TimePoint t);

    // Runs fn once when the time line reaches t0 + at.
    void at(Duration at, std::function<void()> fn);

    // Whether the device exists at a moment; when it goes, every open stream's
    // error callback fires and the factory fails until it is back.
    std::function<bool(Duration)> present = [](Duration) { return true; };
    // The samples of the block due at a moment, or none (the device delivers
    // nothing then).
    std::function<std::optional<audio::Block>(Duration)> produce;
    Duration block_period;
    // How long after it is due the block due at a moment reaches the writer
    // (a busy machine, a server holding a fragment back); blocks keep their
    // order. Each block carries its capture time: when it was due, less its
    // own length.
    std::function<Duration(Duration)> delay = [](Duration) { return Duration::zero(); };
    // The capture time the block due at a moment carries (from the world's
    // start); by default when it was due less its own length.
    std::function<Duration(Duration)> captured_at;
    // Runs at every stream the factory opens (a capture clock starts anew).
    std::function<void()> on_open;
    // Makes the factory fail with this text (the device refuses to open).
    std::optional<std::string> open_failure;

    audio::SourceFactory factory();

    std::vector<Duration> open_attempts;  // every factory call
    uint64_t samples_fed = 0;             // every sample sent into a channel
    std::vector<int16_t> fed;             // the same samples, in order

private:
    struct Held {
        TimePoint deliver_at;
        audio::Block block;
        TimePoint captured;
    };
    struct Stream {
        std::optional<audio::BlockSender> tx;
        std::vector<Held> held;  // due, not yet delivered, in order
        audio::StreamErrorFlag error;
        TimePoint next_block;
        bool alive = true;
        bool failed = false;
    };
    class FakeInputStream;
    void step(TimePoint t);

    TimePoint t0_, t_;
    std::vector<std::shared_ptr<Stream>> streams_;
    std::multimap<TimePoint, std::function<void()>> events_;
};

// A ramp that never hits zero: block k holds k*320+1, k*320+2, … (mod 30000).
std::optional<audio::Block> ramp_block(FakeAudioWorld::Duration at);

}  // namespace morquel::test
