#pragma once
// The unbounded queue of 16 kHz mono blocks from an audio callback (producer)
// to a track writer (the one consumer). The producer never waits for the
// consumer; a block sent after the receiver is gone is dropped. A block may
// carry when its first sample was captured.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morquel::audio {

using Block = std::vector<int16_t>;
using CaptureStamp = std::optional<std::chrono::steady_clock::time_point>;

namespace detail {
struct Queued {
    Block block;
    CaptureStamp captured;
};
struct ChannelState {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Queued> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

class BlockSender {
public:
    explicit BlockSender(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {
        std::lock_guard g(s_->m);
        ++s_->senders;
    }
    BlockSender(const BlockSender& o) : BlockSender(o.s_) {}
    BlockSender& operator=(const BlockSender&) = delete;
    ~BlockSender() {
        {
            std::lock_guard g(s_->m);
            --s_->senders;
        }
        s_->cv.notify_all();
    }
    // False when the receiver is gone (the block is dropped).
    bool send(Block block, CaptureStamp captured = std::nullopt) {
        {
            std::lock_guard g(s_->m);
            if (!s_->receiver_alive) return false;
            s_->queue.push_back({std::move(block), captured});
        }
        s_->cv.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

class BlockReceiver {
public:
    enum class Outcome { Block, Timeout, Disconnected };

    explicit BlockReceiver(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
    BlockReceiver(BlockReceiver&&) = default;
    BlockReceiver& operator=(BlockReceiver&&) = default;
    ~BlockReceiver() {
        if (!s_) return;
        std::lock_guard g(s_->m);
        s_->receiver_alive = false;
        s_->queue.clear();
    }

    // Waits for a block until `deadline`. Queued blocks come out even after the
    // last sender left. `captured`, when given, gets the block's capture time.
    template <class Clock, class Dur>
    Outcome recv_until(std::chrono::time_point<Clock, Dur> deadline, Block& out, CaptureStamp* captured = nullptr) {
        std::unique_lock lk(s_->m);
        s_->cv.wait_until(lk, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
        if (!s_->queue.empty()) {
            out = std::move(s_->queue.front().block);
            if (captured) *captured = s_->queue.front().captured;
            s_->queue.pop_front();
            return Outcome::Block;
        }
        return s_->senders == 0 ? Outcome::Disconnected : Outcome::Timeout;
    }
    // A queued block without waiting.
    std::optional<Block> try_recv(CaptureStamp* captured = nullptr) {
        std::lock_guard g(s_->m);
        if (s_->queue.empty()) return std::nullopt;
        Block b = std::move(s_->queue.front().block);
        if (captured) *captured = s_->queue.front().captured;
        s_->queue.pop_front();
        return b;
    }

private:
    std::shared_ptr<detail::ChannelState> s_;
};

inline std::pair<BlockSender, BlockReceiver> make_block_channel() {
    auto s = std::make_shared<detail::ChannelState>();
    return {BlockSender(s), BlockReceiver(s)};
}

}  // namespace morquel::audio
