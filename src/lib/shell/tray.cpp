/*
 * Connects the tray, the global shortcut and the main window to the app. Menu and shortcut events
 * end in a window action, an event for the page or the quit thread; recording is not started or
 * stopped here. In the other direction, a change of recording state goes to the tray and the page
 * together.
 */
#include "lib/shell/tray.hpp"

#include "lib/base/json.hpp"
#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "lib/shell/quit.hpp"
#include "platform/desktop.hpp"

namespace morquel {

// Needs app.desktop, which setup_app checks first. The callbacks keep a reference to app, so app
// must outlive the tray.
Status create_tray(App& app) {
    platform::TrayCallbacks cb;
    cb.on_menu = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
    cb.on_activate = [&app] { show_main_window(app); };
    return app.desktop->create_tray(cb);
}

void register_global_shortcut(App& app) {
    auto s = app.desktop->register_shortcut(kShortcut, [&app] { handle_shortcut_event(app, true); });
    if (s) {
        // The toggle_shortcut command reads this flag and answers null while it is false.
        shortcut_registered() = true;
    } else {
        log::warn("morquel_client",
                  std::string("sneltoets ") + kShortcut + " niet geregistreerd: " + s.error().outer());
    }
}

void show_main_window(App& app) {
    if (app.desktop) app.desktop->show_main_window();
}

void request_recording_toggle(App& app) {
    // The window is shown before the event goes out, so the user sees what the toggle does.
    show_main_window(app);
    if (app.desktop) app.desktop->emit("morquel://toggle-recording", nullptr);
}

void handle_tray_menu_event(App& app, std::string_view id) {
    if (id == "toggle")
        request_recording_toggle(app);
    else if (id == "show")
        show_main_window(app);
    else if (id == "quit")
        spawn_quit_thread(app);
}

void handle_shortcut_event(App& app, bool pressed) {
    if (pressed) request_recording_toggle(app);
}

void post_tray_recording_state(App& app, bool recording) {
    if (!app.desktop) return;
    // The state is captured by value, since the caller may have returned by the time this runs.
    app.desktop->run_on_main([&app, recording] { set_tray_recording_state(app, recording); });
}

void set_tray_recording_state(App& app, bool recording) {
    if (!app.desktop) return;
    if (recording)
        app.desktop->set_tray_state("Morquel — NEEMT OP", "● Neemt op", true);
    else
        app.desktop->set_tray_state("Morquel — klaar om op te nemen", "", false);
    app.desktop->emit("morquel://recording-state", Json(recording));
}

}  // namespace morquel
