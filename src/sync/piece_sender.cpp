/*
 * Cuts a byte stream into pieces of kChunkBytes and sends them in order, one at a time. The
 * caller's thread fills and hashes a piece, then puts it in the single slot `waiting_`; the sender
 * thread empties the slot, sends, and returns the buffer through `spare_`. `m_` guards the slot,
 * the spares, `closed_` and `failed_`, while the filling side belongs to the caller's thread
 * alone. After the last give() comes finish(), or stop() to end without a last piece.
 */
#include "sync/piece_sender.hpp"

#include <algorithm>
#include <system_error>

#include "lib/base/runtime.hpp"
#include "sync/chunks.hpp"
#include "sync/track_send.hpp"

namespace morquel {

PieceSender::PieceSender(ServerLink& link, std::int64_t cid, std::string track, const SyncEnv& env,
                         std::vector<std::uint64_t> received)
    : link_(link), cid_(cid), track_(std::move(track)), env_(env), received_([&] {
          // Sorted before it lands in the const member, since the binary searches need ascending
          // order.
          std::sort(received.begin(), received.end());
          return std::move(received);
      }()) {
    try {
        thread_ = std::thread([this] {
            set_thread_name("morquel-put");
            run();
        });
    } catch (const std::system_error&) {
        // Without a thread of its own each piece is sent as it is cut.
    }
}

PieceSender::~PieceSender() { (void)stop(); }

Status PieceSender::give(std::string_view bytes) {
    while (!bytes.empty()) {
        // A piece the Dorv holds is only counted, not stored, so that later pieces keep their
        // index.
        const bool kept = !std::binary_search(received_.begin(), received_.end(), filling_.index);
        std::size_t take = std::min<std::uint64_t>(bytes.size(), kChunkBytes - filled_);
        if (kept) {
            if (filling_.bytes.capacity() < kChunkBytes) filling_.bytes.reserve(kChunkBytes);
            filling_.bytes.append(bytes.substr(0, take));
        }
        filled_ += take;
        bytes.remove_prefix(take);
        if (filled_ == kChunkBytes) MQ_CHECK(hand_over());
    }
    return {};
}

Status PieceSender::finish() {
    Status s;
    // A track that ends exactly on a piece boundary gets no empty piece after it; index 0 with
    // nothing filled is the empty track.
    if (filled_ > 0 || filling_.index == 0) s = hand_over();
    if (auto e = stop()) return std::move(*e);
    return s;
}

std::optional<Error> PieceSender::stop() {
    close();
    if (thread_.joinable()) thread_.join();
    std::lock_guard g(m_);
    return failed_;
}

// The piece just cut goes to the sender (after the one before it has left the
// queue), or is counted as held; the next piece starts in a spare buffer.
Status PieceSender::hand_over() {
    Piece p = std::move(filling_);
    filling_ = Piece{p.index + 1, {}, {}};
    filled_ = 0;
    if (std::binary_search(received_.begin(), received_.end(), p.index)) {
        ++held_;
        filling_.bytes = std::move(p.bytes);
        return {};
    }
    p.sha = hash_chunk_sha256(p.bytes);
    if (!thread_.joinable()) {
        MQ_CHECK(send(p));
        p.bytes.clear();
        filling_.bytes = std::move(p.bytes);
        return {};
    }
    std::unique_lock l(m_);
    // Holds the caller back while the slot is full. A failure also ends the wait, because the
    // sender has then stopped and would never empty it.
    cv_.wait(l, [&] { return !waiting_ || failed_; });
    if (failed_) return *failed_;
    waiting_ = std::move(p);
    if (!spare_.empty()) {
        filling_.bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    cv_.notify_all();
    return {};
}

Status PieceSender::send(const Piece& p) {
    return put_hashed_chunk_with_retries(link_, cid_, track_, p.index, p.bytes, p.sha, env_);
}

void PieceSender::run() {
    for (;;) {
        Piece p;
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return waiting_ || closed_; });
            // The slot is looked at before `closed_` counts, so a piece handed over before closing
            // is still sent.
            if (!waiting_) return;
            p = std::move(*waiting_);
            waiting_.reset();
            cv_.notify_all();
        }
        Status s = send(p);
        std::lock_guard g(m_);
        if (!s) {
            failed_ = std::move(s).error();
            waiting_.reset();
            cv_.notify_all();
            return;
        }
        p.bytes.clear();
        spare_.push_back(std::move(p.bytes));
    }
}

void PieceSender::close() {
    std::lock_guard g(m_);
    closed_ = true;
    cv_.notify_all();
}

}  // namespace morquel
