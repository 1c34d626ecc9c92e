#include "proxy/startup.hpp"

namespace morquel {
void start_startup_proxy_task(App&) {}
}  // namespace morquel
