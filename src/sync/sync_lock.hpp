#pragma once
// The one lock that sync passes queue behind, in the order they arrive. A pass
// holds its permit from its first step until its report is complete; anything
// else that rewrites or removes a vault manifest while a pass may run takes a
// permit too (or, when it cannot wait, answers kSyncBusyText).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace morquel {

inline constexpr const char* kSyncBusyText = "er wordt nu verstuurd naar de Dorv; probeer het over een moment opnieuw";

class SyncLock {
public:
    // Held by one owner at a time; releasing it lets the longest waiter in.
    class Permit {
    public:
        Permit(Permit&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
        Permit& operator=(Permit&& o) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();

    private:
        friend class SyncLock;
        explicit Permit(SyncLock* lock) : lock_(lock) {}
        SyncLock* lock_;
    };

    // Waits (first come, first served) for the permit.
    Permit acquire();
    // Gives up after `wait` (leaving the queue); nothing when the permit did not come.
    std::optional<Permit> acquire_for(std::chrono::milliseconds wait);
    // Only when nobody holds the permit or waits for it.
    std::optional<Permit> try_acquire();

    // For tests: how many are waiting, and whether the permit is out.
    std::size_t waiting() const;
    bool held() const;

private:
    std::optional<Permit> take(std::optional<std::chrono::steady_clock::time_point> deadline);
    void give_back();

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> queue_;
};

// The process-wide lock, created on first use.
SyncLock& init_sync_lock();
inline SyncLock& sync_lock() { return init_sync_lock(); }

}  // namespace morquel
