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

// With either of these set, WebKit serves the web inspector of every page on a
// TCP port that any local user can reach: script run in our page, the proxy's
// secret and every bridge command would be theirs.
inline constexpr const char* kInspectorServerVariables[] = {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"};

// Whether the developer asked for the inspector (never in a release build).
bool developer_tools_asked();

// Takes the inspector-server variables out of the environment, unless the
// developer asked for the inspector. Call at the very start, while the process
// is single-threaded and before WebKit (or a web process it starts) reads them.
void drop_inspector_servers();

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
