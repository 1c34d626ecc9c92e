#pragma once
// The Linux desktop: a GTK 3 window with WebKitGTK 4.1 serving the embedded
// assets from our own secure scheme, the command bridge, tray, shortcut and
// notifications. run() owns the main thread until the process exits.
#include <functional>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/config_record.hpp"
#include "platform/desktop.hpp"

namespace morquel::platform::gtk {

struct Hooks {
    // Runs once on the main thread after the window exists; an error ends the start.
    std::function<Status(Desktop&)> setup;
    // A command call from the page; false when the name is not a command.
    std::function<bool(std::string_view name, Json args, Reply reply)> command;
    // A quit request without exit code (window manager, session end); true holds it back.
    std::function<bool()> hold_back_quit;
};

// Never returns: the process ends through Desktop::exit or a failed start (code 101).
[[noreturn]] void run(GeneratedContext config, Hooks hooks);

}  // namespace morquel::platform::gtk
