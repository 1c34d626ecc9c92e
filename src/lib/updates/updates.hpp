#pragma once
#include "lib/shell/app_state.hpp"
namespace morquel {
// Body of the update thread: checks after start and on a schedule.
void run_update_checks(App& app);
}
