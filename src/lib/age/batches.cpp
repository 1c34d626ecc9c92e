/*
 * Runs batches through take, work and give on the calling thread and on helper threads that
 * execute the same loop. A worker takes a batch under take_m_, works on it without a lock, then
 * waits under m_ until turn_ reaches the batch's index before giving it. A failure is kept with
 * its batch index: taking stops, earlier batches may still be given, later ones drop out. The
 * caller's thread joins the helpers before it reads the error.
 */
#include "lib/age/batches.hpp"

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace morquel::age {
namespace {

// Larger than any batch index in use, so the first failure compares lower in fail().
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

class Pipeline {
public:
    Pipeline(const BatchSteps& steps, std::size_t in_cap, std::size_t out_cap, std::size_t max_workers,
             const ThreadStarter& start)
        : steps_(steps),
          in_cap_(in_cap),
          out_cap_(out_cap),
          max_extra_(max_workers ? max_workers - 1 : 0),
          start_(start) {}

    Status run() {
        worker(true);
        std::vector<std::thread> threads;
        {
            // No worker starts another one from here on.
            std::lock_guard g(take_m_);
            // A helper may still be inside take when the caller's loop has ended after a failure;
            // with closed_ set under take_m_ it cannot add a thread to a list that was already
            // swapped out.
            closed_ = true;
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        if (failed_at_.load() != kNone) return std::move(*error_);
        return {};
    }

private:
    void fail(std::size_t index, Error e) {
        {
            std::lock_guard g(m_);
            // The lowest index wins whatever the order of arrival: if batch 5 fails first and
            // batch 3 later, the error of 3 replaces it.
            if (index < failed_at_.load()) {
                failed_at_.store(index);
                error_ = std::move(e);
            }
        }
        turn_cv_.notify_all();
    }

    // Under take_m_: one more worker while the input goes on.
    void maybe_start_worker() {
        // Reached after a batch that is not the last, so input of a single batch starts no thread.
        if (closed_ || refused_ || threads_.size() >= max_extra_) return;
        try {
            threads_.push_back(start_([this] { worker(false); }));
        } catch (const std::system_error&) {
            refused_ = true;  // the workers there are share the rest
        }
    }

    void worker(bool first) {
        Batch b;
        std::size_t current = kNone;
        try {
            b.in.resize(in_cap_);
            b.out.resize(out_cap_);
            for (;;) {
                {
                    std::lock_guard g(take_m_);
                    if (done_ || failed_at_.load() != kNone) break;
                    b.index = current = next_++;
                    b.last = false;
                    b.in_len = b.out_len = 0;
                    if (auto s = steps_.take(b); !s) {
                        fail(b.index, std::move(s).error());
                        break;
                    }
                    if (b.last)
                        done_ = true;
                    else
                        maybe_start_worker();
                }
                if (auto s = steps_.work(b); !s) {
                    fail(b.index, std::move(s).error());
                    break;
                }
                {
                    std::unique_lock l(m_);
                    // With batch 3 failed, batch 2 still waits for its turn and is given, while
                    // batch 4 wakes and leaves, since turn_ will not get to it.
                    turn_cv_.wait(l, [&] { return turn_ == b.index || failed_at_.load() < b.index; });
                    if (turn_ != b.index) break;  // an earlier batch failed
                }
                // Only this batch has the turn: giving needs no lock.
                auto given = steps_.give(b);
                if (!given) {
                    fail(b.index, std::move(given).error());
                    break;
                }
                {
                    // Raised under m_ so that a waiter cannot check the old turn and then miss the
                    // wake-up.
                    std::lock_guard g(m_);
                    ++turn_;
                }
                turn_cv_.notify_all();
            }
        } catch (const std::bad_alloc&) {
            // A helper without room for its buffers simply does not help.
            if (current != kNone || first) fail(current == kNone ? 0 : current, Error("te weinig geheugen"));
        }
        sodium_memzero(b.in.data(), b.in.size());
        sodium_memzero(b.out.data(), b.out.size());
    }

    const BatchSteps& steps_;
    const std::size_t in_cap_, out_cap_, max_extra_;
    const ThreadStarter& start_;

    std::mutex take_m_;  // the input, the batch counter and the threads
    std::size_t next_ = 0;
    bool done_ = false;
    bool closed_ = false;
    bool refused_ = false;
    std::vector<std::thread> threads_;

    std::mutex m_;  // the turn and the failure
    std::condition_variable turn_cv_;
    std::size_t turn_ = 0;
    std::atomic<std::size_t> failed_at_{kNone};
    std::optional<Error> error_;
};

}  // namespace

Status run_batches(const BatchSteps& steps, std::size_t in_capacity, std::size_t out_capacity, std::size_t max_workers,
                   const ThreadStarter& start) {
    Pipeline p(steps, in_capacity, out_capacity, max_workers, start);
    return p.run();
}

}  // namespace morquel::age
