/*
 * Simulates capture devices on a virtual clock that moves on through step, which advance_to and
 * recv_until call. A step first runs the events that are due, then lets each working stream queue
 * its due blocks, and last sends the queued blocks whose delivery time has come. The factory
 * shares each stream between the world and the handle it returns, so destroying the handle ends
 * the stream.
 */
#include "support/fake_audio.hpp"

#include <chrono>

namespace morquel::test {

using namespace std::chrono_literals;

class FakeAudioWorld::FakeInputStream final : public platform::InputStream {
public:
    explicit FakeInputStream(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
    ~FakeInputStream() override {
        // The world keeps its share of the stream until the end of a later step, but the sender
        // goes at once.
        s_->alive = false;
        s_->tx.reset();
    }
    Status start() override { return {}; }

private:
    std::shared_ptr<Stream> s_;
};

std::optional<audio::Block> ramp_block(FakeAudioWorld::Duration at) {
    auto k = static_cast<int64_t>(at / 20ms);
    audio::Block b(320);
    // The block at 20 ms has k = 1 and starts at 321. Adding 1 after the modulo keeps the values
    // within 1 to 30000, which fits int16_t.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(1 + (k * 320 + static_cast<int64_t>(i)) % 30000);
    return b;
}

FakeAudioWorld::FakeAudioWorld() : block_period(20ms) {
    t0_ = t_ = audio::TimePoint(std::chrono::hours(1000));
    produce = ramp_block;
}

void FakeAudioWorld::at(Duration at, std::function<void()> fn) { events_.emplace(t0_ + at, std::move(fn)); }

audio::SourceFactory FakeAudioWorld::factory() {
    return [this](audio::BlockSender tx, audio::StreamErrorFlag flag) -> Result<audio::SourceHandle> {
        // Noted before the checks, so refused opens count as attempts too.
        open_attempts.push_back(elapsed());
        if (open_failure) return Error(*open_failure);
        if (!present(elapsed())) return Error("de bron is er niet");
        auto s = std::make_shared<Stream>();
        s->tx.emplace(std::move(tx));
        s->error = std::move(flag);
        s->next_block = t_ + block_period;
        streams_.push_back(s);
        if (on_open) on_open();
        return audio::SourceHandle{std::make_unique<FakeInputStream>(s)};
    };
}

void FakeAudioWorld::step(TimePoint t) {
    t_ = t;
    while (!events_.empty() && events_.begin()->first <= t_) {
        // Taken out of the map before it runs, because fn may add events itself; one added for a
        // moment already reached still runs in this loop.
        auto fn = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        fn();
    }
    for (auto& s : streams_) {
        // A failed stream stays silent even when the device is back, and blocks it still holds are
        // no longer sent; the writer has to open a new one.
        if (!s->alive || s->failed) continue;
        while (s->next_block <= t_) {
            Duration at = s->next_block - t0_;
            s->next_block += block_period;
            if (!present(at)) {
                s->failed = true;
                s->error->store(true);  // the error callback of a vanished device
                break;
            }
            if (auto b = produce(at)) {
                TimePoint deliver_at = t0_ + at + delay(at);
                // A block never overtakes the one before it: due at 20 and 40 ms with delays of 50
                // and 0 ms, both are delivered at 70 ms.
                if (!s->held.empty()) deliver_at = std::max(deliver_at, s->held.back().deliver_at);
                s->held.push_back(
                    {deliver_at, std::move(*b), t0_ + (captured_at ? captured_at(at) : at - block_period)});
            }
        }
        size_t n = 0;
        // Delivery times never decrease along the queue, so the due blocks are its first n, erased
        // together afterwards.
        for (; n < s->held.size() && s->held[n].deliver_at <= t_; ++n) {
            auto& h = s->held[n];
            samples_fed += h.block.size();
            fed.insert(fed.end(), h.block.begin(), h.block.end());
            s->tx->send(std::move(h.block), h.captured);
        }
        s->held.erase(s->held.begin(), s->held.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::erase_if(streams_, [](const auto& s) { return !s->alive; });
}

void FakeAudioWorld::advance_to(TimePoint target) {
    // Walk in 1 ms steps: fine enough for 20 ms blocks and 100 ms waits.
    while (t_ < target) step(std::min(target, t_ + 1ms));
}

audio::BlockReceiver::Outcome FakeAudioWorld::recv_until(audio::BlockReceiver& rx, TimePoint deadline,
                                                         audio::Block& out, audio::CaptureStamp* captured) {
    for (;;) {
        // The channel is tried before the deadline is checked, so a block already waiting is
        // returned even when the deadline has passed.
        if (auto b = rx.try_recv(captured)) {
            out = std::move(*b);
            return audio::BlockReceiver::Outcome::Block;
        }
        if (t_ >= deadline) return audio::BlockReceiver::Outcome::Timeout;
        step(std::min(deadline, t_ + 1ms));
    }
}

}  // namespace morquel::test
