#include "proxy/body_pool.hpp"

#include <algorithm>

namespace morquel::proxy {

BodyPool::Block BodyPool::take(std::size_t size) {
    if (size >= kPooledFrom) {
        std::lock_guard<std::mutex> g(m_);
        // The smallest block that fits, so a large one stays for a large body.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->block.capacity >= size && (best == kept_.end() || it->block.capacity < best->block.capacity))
                best = it;
        if (best != kept_.end()) {
            Block b = std::move(best->block);
            kept_.erase(best);
            return b;
        }
    }
    std::size_t capacity = std::max<std::size_t>(size, 1);
    return Block{std::make_unique_for_overwrite<char[]>(capacity), capacity};
}

void BodyPool::give(Block block) {
    if (!block.bytes || block.capacity < kPooledFrom) return;
    Block dropped;  // freed after the lock, as in trim()
    std::lock_guard<std::mutex> g(m_);
    if (kept_.size() >= kKeptBlocks) {
        // Keep the larger ones: a small block serves fewer bodies.
        auto smallest = std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
            return a.block.capacity < b.block.capacity;
        });
        if (smallest->block.capacity >= block.capacity) return;  // `block` is freed after the lock
        dropped = std::move(smallest->block);
        kept_.erase(smallest);
    }
    kept_.push_back(Kept{std::move(block), true});
}

void BodyPool::trim() {
    std::vector<Kept> dropped;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = kept_.begin(); it != kept_.end();) {
            if (it->used_since_trim) {
                it->used_since_trim = false;
                ++it;
            } else {
                dropped.push_back(std::move(*it));
                it = kept_.erase(it);
            }
        }
    }
    // Freed outside the lock: returning tens of megabytes to the system takes a while.
}

}  // namespace morquel::proxy
