#pragma once
// A value behind a mutex that remembers a holder that left by an exception
// ("poisoned"), so later callers can refuse to trust half-changed state.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace morquel {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), exc_(o.exc_), was_poisoned_(o.was_poisoned_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exc_) owner_->poisoned_ = true;
            owner_->m_.unlock();
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        // The lock was poisoned before this guard took it.
        bool poisoned() const { return was_poisoned_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner)
            : owner_(owner), exc_(std::uncaught_exceptions()), was_poisoned_(owner->poisoned_) {}
        Guarded* owner_;
        int exc_;
        bool was_poisoned_;
    };

    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}

    Guard lock() {
        m_.lock();
        return Guard(this);
    }
    std::optional<Guard> try_lock() {
        if (!m_.try_lock()) return std::nullopt;
        return Guard(this);
    }
    bool is_poisoned() {
        std::lock_guard<std::mutex> g(m_);
        return poisoned_;
    }

private:
    std::mutex m_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace morquel
