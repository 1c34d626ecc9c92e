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

// Builds the window and starts loading the page; the window is shown.
MainWindow create_main_window(WindowDeps deps);

}  // namespace morquel::platform::gtk
