#pragma once
// The Linux desktop: a GTK 3 window with WebKitGTK 4.1 serving the embedded
// assets from our own secure scheme, the command bridge, tray, shortcut and
// notifications. run() owns the main thread until the process exits.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/config/assets.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "platform/desktop.hpp"

namespace morquel::platform::gtk {

// Answers a path under our origin ("/index.html"); nothing when unknown.
using AssetProvider = std::function<std::optional<assets::Served>(std::string_view path)>;

struct Hooks {
    // Runs once on the main thread after the window exists; an error ends the start.
    std::function<Status(Desktop&)> setup;
    // A command call from the page; false when the name is not a command.
    std::function<bool(std::string_view name, Json args, Reply reply)> command;
    // A quit request without exit code (SIGTERM, SIGINT, SIGHUP); true holds it back.
    std::function<bool()> hold_back_quit;
    // The process is about to end through the event loop (a quit that was not
    // held back, Desktop::exit); runs on the main thread. Not after a failed start.
    std::function<void()> on_exit;
    // Where the page's files come from; unset means the embedded assets.
    AssetProvider assets;
    // Another instance holds the single-instance lock. This start first asks
    // it to show its window and ends when it did; otherwise it goes on with a
    // window of its own, which a close ends.
    bool secondary = false;
    // A later start of the app asked for the window (the Reopen event); unset
    // shows the main window.
    std::function<void()> reopen;

    // For tests only; the app leaves these unset.
    struct Testing {
        std::string extra_origin;                                 // one more origin the webview may show (never ours)
        std::function<void(std::string_view uri)> open_external;  // instead of the browser
        std::function<void(std::string_view title)> on_title;     // the page's title changed
    } testing;
};

// Never returns: the process ends through Desktop::exit or a failed start (code 101).
// A set-up error of kind StopsStart ends the start with its own text alone;
// any other with "Failed to setup app: " before it.
[[noreturn]] void run(GeneratedContext config, Hooks hooks);

}  // namespace morquel::platform::gtk
