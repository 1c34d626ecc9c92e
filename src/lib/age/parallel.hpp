#pragma once
// Runs independent pieces of work on a few threads. The system may refuse a
// new thread at any moment (limits, memory): the work then goes on with the
// threads it has, down to the calling thread alone, and is done all the same.
#include <cstddef>
#include <functional>

#include "lib/base/threads.hpp"

namespace morquel::age {

// Calls fn(i) exactly once for every i below n, on at most `max_workers`
// threads counting the caller's.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t max_workers,
                  const ThreadStarter& start = start_thread);

}  // namespace morquel::age
