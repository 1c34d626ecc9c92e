#pragma once
// An ordered pipeline of batches over a few threads: batches are taken from
// the input one at a time in order, worked on several at once, and given on
// in order. Reading, sealing and writing of different batches overlap, while
// memory stays at a couple of buffers per worker.
#include <cstddef>
#include <functional>
#include <string>

#include "lib/age/parallel.hpp"
#include "lib/base/error.hpp"

namespace morquel::age {

struct Batch {
    std::size_t index = 0;  // 0, 1, 2, ... in input order
    std::string in;         // sized to the pipeline's capacity once, then reused
    std::string out;
    std::size_t in_len = 0;
    std::size_t out_len = 0;
    bool last = false;  // set by `take` on the batch that ends the input
};

struct BatchSteps {
    // Fills the batch from the input and says whether it is the last one.
    // Called for one batch at a time, in order.
    std::function<Status(Batch&)> take;
    // Called on several batches at once, from any worker.
    std::function<Status(Batch&)> work;
    // Called for one batch at a time, in order.
    std::function<Status(Batch&)> give;
};

// Runs every batch through the steps until the last one has been given, on
// at most `max_workers` threads counting the caller's (started only as long
// input asks for them; a refused thread leaves the work to fewer). The first
// failure stops the rest; the answer is the failure of the earliest batch, as
// if the batches had gone one by one. Buffers are wiped before they are freed.
Status run_batches(const BatchSteps& steps, std::size_t in_capacity, std::size_t out_capacity, std::size_t max_workers,
                   const ThreadStarter& start = start_thread);

}  // namespace morquel::age
