#pragma once
// A later start of the app reaches the running one on the session bus: the
// running instance owns the app's name there and answers one call, the
// standard Activate of org.freedesktop.Application, by showing its window.
// Only the user's own session bus carries it, and a call from a connection of
// another user is refused: nothing else can be asked of the running app.
#include <functional>
#include <string>
#include <string_view>

namespace morquel::platform::gtk {

// "nl.morquel.client" → "/nl/morquel/client", as GApplication names it.
std::string instance_object_path(std::string_view app_id);

// The token the desktop gave this start to hand on to the window it shows
// (DESKTOP_STARTUP_ID), when it is a plain short text; else empty.
std::string startup_token_from_environment();

// A second start: asks the instance that owns `app_id` on the session bus to
// show its window. True once it answered that it did; false when there is no
// session bus, no owner, an owner of another user, or no answer.
bool show_running_instance(std::string_view app_id, const std::string& startup_token);

// The running instance (main thread): owns `app_id` on the session bus and
// runs `show` on the main thread for each Activate from this user, with the
// caller's startup token (empty when none came). Without a session bus, or
// when another connection owns the name, later starts simply don't reach it.
void answer_later_starts(std::string_view app_id, std::function<void(const std::string& startup_token)> show);

}  // namespace morquel::platform::gtk
