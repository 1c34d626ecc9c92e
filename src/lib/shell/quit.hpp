#pragma once
// Quitting while a recording runs: the quit is held back, the quit thread
// "morquel-afsluiten" finishes the recording into the vault, tells the user,
// and then ends the app with code 0.
#include <chrono>

#include "lib/shell/app_state.hpp"

namespace morquel {

inline constexpr const char* kQuitStoredText = "De opname is gestopt en veilig opgeslagen. Morquel sluit nu af.";
inline constexpr const char* kQuitFailedText = "De opname is gestopt. Morquel herstelt hem bij de volgende start.";

// The tray's "Afsluiten" and every held-back quit: a thread that finishes a
// running recording and then exits with 0. When no thread can be made, the app
// keeps running (the user can quit again).
void spawn_quit_thread(App& app);

// A quit request without exit code (SIGTERM, SIGINT, SIGHUP at logout, the
// window manager): true when it is held back because a recording runs or is
// being finished; the quit thread then does the rest. Reads two atomic flags
// only, so the main thread never waits here.
bool hold_back_quit(App& app);

// Finishes the running recording, or waits (at most about 300 s) for a finish
// already under way in another thread, and shows the outcome.
void finalise_recording_at_quit(App& app);

// For the self-updater, just before it replaces and restarts the app.
void before_exit_hook(App& app);

// The wait for another thread's finish (test seam; 100 ms and 299 s otherwise).
struct QuitWait {
    std::chrono::milliseconds poll{100};
    std::chrono::seconds bound{299};
};
QuitWait& quit_wait();

}  // namespace morquel
