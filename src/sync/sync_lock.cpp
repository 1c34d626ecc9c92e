/*
 * Hands out one permit at a time, in the order callers arrive. A waiting caller draws a ticket
 * under m_, joins queue_ and sleeps on cv_ until held_ is false and its ticket is at the front.
 * Releasing or destroying the permit clears held_ and wakes the waiters. A permit points back at
 * its lock, so the lock must outlive it.
 */
#include "sync/sync_lock.hpp"

#include <algorithm>
#include <utility>

namespace morquel {

SyncLock::Permit& SyncLock::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        release();
        lock_ = o.lock_;
        o.lock_ = nullptr;
    }
    return *this;
}

void SyncLock::Permit::release() {
    if (lock_) std::exchange(lock_, nullptr)->give_back();
}

SyncLock::Permit SyncLock::acquire() { return std::move(*take(std::nullopt)); }

std::optional<SyncLock::Permit> SyncLock::acquire_for(std::chrono::milliseconds wait) {
    return take(std::chrono::steady_clock::now() + wait);
}

std::optional<SyncLock::Permit> SyncLock::try_acquire() {
    std::lock_guard<std::mutex> g(m_);
    // After give_back, held_ is false while the first waiter has yet to wake; without the queue
    // test a caller could slip in ahead of it.
    if (held_ || !queue_.empty()) return std::nullopt;
    held_ = true;
    return Permit(this);
}

std::optional<SyncLock::Permit> SyncLock::take(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock<std::mutex> g(m_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
    if (deadline) {
        if (!cv_.wait_until(g, *deadline, my_turn)) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
            // The one behind us may be first now.
            cv_.notify_all();
            return std::nullopt;
        }
    } else {
        cv_.wait(g, my_turn);
    }
    queue_.pop_front();
    held_ = true;
    return Permit(this);
}

void SyncLock::give_back() {
    {
        std::lock_guard<std::mutex> g(m_);
        held_ = false;
    }
    // Wakes them all, since only the front ticket may go on; notify_one could pick another, which
    // would just sleep again.
    cv_.notify_all();
}

std::size_t SyncLock::waiting() const {
    std::lock_guard<std::mutex> g(m_);
    return queue_.size();
}

bool SyncLock::held() const {
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

SyncLock& init_sync_lock() {
    static SyncLock lock;
    return lock;
}

}  // namespace morquel
