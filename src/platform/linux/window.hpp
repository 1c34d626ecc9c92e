#pragma once
// The main window "main" with its webview, kept to our own origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "lib/config/config_record.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/gtk_app.hpp"
#include "platform/linux/scheme.hpp"

namespace morquel::platform::gtk {

// Set to "1", a build that is not a release shows the web inspector.
inline constexpr const char* kInspectorVariable = "MORQUEL_WEBVIEW_INSPECTOR";

struct MainWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct WindowDeps {
    const GeneratedContext& config;
    Hooks& hooks;
    Bridge& bridge;
    SchemeServer& scheme;
};

// Builds the window and starts loading the page; the window is shown. A close
// request does nothing by itself: the caller decides (close_action).
MainWindow create_main_window(WindowDeps deps);

// What a close request does to the main window. The running instance lives on
// in the tray, but only a tray host can bring a hidden window back: without
// one the window is iconified, so the task list keeps it (and a recording) in
// reach. A second instance that could not hand over to the running one has
// nothing to keep: closing it ends it.
enum class CloseAction { Hide, Iconify, Quit };
CloseAction close_action(bool secondary, bool tray_host_present);

}  // namespace morquel::platform::gtk
