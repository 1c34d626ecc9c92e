/*
 * Keeps one process-wide hook in an atomic pointer; store_checkpoint passes it the point's name if
 * one is set.
 */
#include "sync/checkpoint.hpp"

#include <atomic>

namespace morquel {
namespace {
std::atomic<CheckpointHook> g_hook{nullptr};
}

void set_store_checkpoint_hook(CheckpointHook hook) { g_hook.store(hook); }

void store_checkpoint(const char* where) {
    if (auto h = g_hook.load(std::memory_order_relaxed)) h(where);
}

}  // namespace morquel
