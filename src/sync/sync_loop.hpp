#pragma once
#include "lib/shell/app_state.hpp"
namespace morquel {
// Body of "morquel-sync-loop": a sync pass every 30 s while paired.
void run_sync_loop(App& app);
}
