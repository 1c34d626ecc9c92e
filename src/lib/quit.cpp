/*
 * Passes a quit to the desktop and tells whether an active recording blocks one.
 */
#include "lib/quit.hpp"

#include "platform/desktop.hpp"
#include "lib/setup.hpp"

namespace morquel {

void spawn_quit_thread(App& app) {
    if (app.desktop) app.desktop->exit(0);
}

bool hold_back_quit(App& app) { return is_recording_active(app); }

}  // namespace morquel
