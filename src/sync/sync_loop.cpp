#include "sync/sync_loop.hpp"

namespace morquel {
void run_sync_loop(App&) {}
}  // namespace morquel
