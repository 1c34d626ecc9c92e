#include "lib/age/parallel.hpp"

#include <atomic>
#include <system_error>
#include <vector>

namespace morquel::age {

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t max_workers,
                  const ThreadStarter& start) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    std::vector<std::thread> threads;
    // Joined on every way out: a joinable thread that is destroyed ends the process.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } join_all{threads};
    for (std::size_t w = 1; w < max_workers && w < n; ++w) {
        try {
            threads.push_back(start(run));
        } catch (const std::system_error&) {
            break;  // fewer workers; the ones running and this thread share the rest
        }
    }
    run();
}

}  // namespace morquel::age
