#pragma once
#include "lib/app_state.hpp"

namespace morquel {
// The tray's "Afsluiten": ends the app, first finishing a running recording.
void spawn_quit_thread(App& app);
// A quit request without exit code from the platform (window manager, session end):
// true when it must be held back because a recording runs or is being finished.
bool hold_back_quit(App& app);
}  // namespace morquel
