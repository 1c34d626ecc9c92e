#pragma once
#include "lib/shell/app_state.hpp"
namespace morquel {
// Starts the loopback proxy in the background when the device is paired.
void start_startup_proxy_task(App& app);
}  // namespace morquel
