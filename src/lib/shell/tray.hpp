#pragma once
// The tray's menu and recording state, the global shortcut and the window actions.
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

Status create_tray(App& app);
void register_global_shortcut(App& app);

void show_main_window(App& app);
void request_recording_toggle(App& app);
void handle_tray_menu_event(App& app, std::string_view id);
void handle_shortcut_event(App& app, bool pressed);
// Any thread: hands the tray update to the main thread.
void post_tray_recording_state(App& app, bool recording);
// Main thread.
void set_tray_recording_state(App& app, bool recording);

}  // namespace morquel
