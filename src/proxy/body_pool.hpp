#pragma once
// Memory for request bodies, which the proxy holds whole. Memory fresh from the
// system costs more to fault in than a loopback transfer of the same size, so
// blocks of large bodies go back to a small pool for the next request, and the
// pool lets go of what has not been used since its last trim.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace morquel::proxy {

class BodyPool {
public:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };

    // Smaller bodies come from the allocator as they are; its own free lists
    // already hold memory of that size.
    static constexpr std::size_t kPooledFrom = 1u << 20;
    static constexpr std::size_t kKeptBlocks = 2;

    // A block of at least `size` bytes (contents unspecified).
    Block take(std::size_t size);
    // Back to the pool (or freed, when it is small or the pool is full).
    void give(Block block);
    // Frees the blocks nobody took since the previous trim.
    void trim();

private:
    struct Kept {
        Block block;
        bool used_since_trim = true;
    };
    std::mutex m_;
    std::vector<Kept> kept_;
};

}  // namespace morquel::proxy
