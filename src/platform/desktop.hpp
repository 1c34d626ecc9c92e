#pragma once
// What the core asks of the desktop: the window and page, events to the page,
// tray, global shortcut, notifications and the event loop.
// Methods marked "any thread" may be called from any thread; the others run
// on the platform's main thread.
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel::platform {

// A set-up error that stops the start by itself and says so in its own words
// (no app data folder): the desktop shows its text without a prefix.
struct StopsStart : ErrorKind {};

struct TrayCallbacks {
    std::function<void(std::string_view item_id)> on_menu;  // "show", "toggle", "quit"
    std::function<void()> on_activate;                      // the click that shows the window
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Any thread: runs fn on the main thread, later.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Any thread: sends a "morquel://…" event to the page. Events sent before the
    // page listens are kept and delivered once it does.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Any thread: a system notification titled "Morquel"; failures are ignored.
    virtual void notify(std::string_view body) = 0;
    // Any thread: ends the event loop and the process with this code.
    virtual void exit(int code) = 0;

    // Main thread.
    virtual void show_main_window() = 0;
    virtual Status create_tray(const TrayCallbacks& callbacks) = 0;
    virtual void set_tray_state(std::string_view tooltip, std::string_view title, bool recording) = 0;
    // Registers the shortcut ("CmdOrCtrl+Shift+R"); on_press runs on the main thread.
    virtual Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) = 0;
};

}  // namespace morquel::platform
