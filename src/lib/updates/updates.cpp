#include "lib/updates/updates.hpp"

namespace morquel {
void run_update_checks(App&) {}
}  // namespace morquel
