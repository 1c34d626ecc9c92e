/*
 * Builds the main GTK window around a WebKit view and keeps that view on the app's own pages.
 * create_main_window prepares the web context, scheme, bridge and settings, makes the view from
 * them, connects the signal handlers and only then loads the page, so the first navigation already
 * passes through them. Several handlers reach the caller's hooks and bridge through one shared
 * ViewContext. The close decision and the inspector switches stand apart from this and depend only
 * on their arguments, the build and the environment.
 */
#include "platform/linux/window.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "platform/linux/app_icon.hpp"
#include "platform/linux/engine_settings.hpp"
#include "platform/linux/origin.hpp"

namespace morquel::platform::gtk {
namespace {

struct ViewContext {
    Hooks* hooks;
    Bridge* bridge;
};

// Only these two schemes count, so a click on a file: or mailto: link is dropped and never reaches
// the desktop's launcher.
bool is_web_link(std::string_view uri) { return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0; }

void open_external(Hooks& hooks, const char* uri) {
    // A test hook replaces the launch entirely, so no browser starts.
    if (hooks.testing.open_external) return hooks.testing.open_external(uri);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
        log::warn(log::source::kWindow,
                  std::string("kon de link niet in de browser openen: ") + (err ? err->message : "onbekende fout"));
        if (err) g_error_free(err);
    }
}

bool may_show(Hooks& hooks, std::string_view uri) {
    if (is_our_uri(uri)) return true;
    // The emptiness test comes first: with no extra origin set, nothing but our own URIs can pass.
    return !hooks.testing.extra_origin.empty() && origin_of(uri) == hooks.testing.extra_origin;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* ctx = static_cast<ViewContext*>(data);
    // FALSE leaves responses to WebKit's default handling. It must come before the cast below,
    // which is valid only for navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string u = uri ? uri : "";
    // Only a navigation inside the view can be accepted. A link with target=_blank arrives as a
    // new-window decision, so it is ignored even for our own pages; if it is a clicked web link,
    // it still opens in the browser.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_show(*ctx->hooks, u)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window. Only a web link the user
    // clicked goes to the browser: a navigation a script starts (a timer
    // setting location, a form it submits) would launch it unasked.
    webkit_policy_decision_ignore(decision);
    if (is_web_link(u) && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action))
        open_external(*ctx->hooks, u.c_str());
    // TRUE says the decision has been made, so no later handler, WebKit's default included,
    // decides again.
    return TRUE;
}

// Returning null tells WebKit that no view was made, so a script's window.open yields no window.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Starts from refusal and grants only the kinds named below, so an unlisted request such as
// geolocation is denied. The page now in the view must be ours; the extra test origin that
// may_show accepts does not count here.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    bool ours = uri && is_our_uri(uri);
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        // One answer covers the whole request: asking for microphone and camera together is
        // denied, not cut down to the microphone.
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // The microphone only: no camera, no screen.
        allow = ours && webkit_user_media_permission_is_for_audio_device(media) &&
                !webkit_user_media_permission_is_for_video_device(media) &&
                !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        allow = ours;  // microphone names for the device choice
    }
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        allow = ours;  // the pairing screen's "Plakken" reads the pairing message
    }
#endif
    if (allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Committed is the point where the new document replaces the old one. Telling the bridge at
    // the start of a load would be too early, since that load can still fail and leave the old
    // page in place.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewContext*>(data)->bridge->new_document();
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* ctx = static_cast<ViewContext*>(data);
    const char* t = webkit_web_view_get_title(view);
    // A view without a title reports null, which the hook receives as an empty string.
    if (ctx->hooks->testing.on_title) ctx->hooks->testing.on_title(t ? t : "");
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::warn(log::source::kWindow, reason == WEBKIT_WEB_PROCESS_CRASHED
                                        ? "webproces gecrasht; pagina wordt herladen"
                                        : "webproces beëindigd; pagina wordt herladen");
    // The view and its connected handlers survive the loss of the process, and a new load starts a
    // fresh one. It goes to index.html, whatever page was open, and the script state of the old
    // page is gone.
    webkit_web_view_load_uri(view, page_uri("index.html").c_str());
}

WebKitWebContext* make_context() {
    const std::string id = kBundleId;
    std::string data = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
    // WebKit makes its folders and databases readable by all, and they hold
    // what the page stored and fetched: our own folders around them are the
    // user's alone, made so before WebKit makes anything in them.
    for (std::string base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        (void)make_owner_only_folder(base + "/" + id);
        (void)make_owner_only_folder(base + "/" + id + "/webview");
    }
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so ours can go.
    g_object_unref(manager);
    return ctx;
}

}  // namespace

CloseAction close_action(bool secondary, bool tray_host_present) {
    // Tested before the tray: a second instance quits even when a tray host is present.
    if (secondary) return CloseAction::Quit;
    return tray_host_present ? CloseAction::Hide : CloseAction::Iconify;
}

MainWindow create_main_window(WindowDeps deps) {
    MainWindow w;
    const WindowConfig& wc = deps.config.window;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(w.window, wc.label.c_str());
    gtk_window_set_role(GTK_WINDOW(w.window), wc.label.c_str());
    gtk_window_set_title(GTK_WINDOW(w.window), wc.title.c_str());
    set_window_icon(GTK_WINDOW(w.window), deps.config.icon);
    gtk_window_set_default_size(GTK_WINDOW(w.window), wc.width, wc.height);
    GdkGeometry geo{};
    geo.min_width = wc.min_width;
    geo.min_height = wc.min_height;
    // Only the minimum-size flag is passed, so GTK ignores the other, zeroed fields of geo.
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geo, GDK_HINT_MIN_SIZE);

    WebKitWebContext* context = make_context();
    // deps is a local copy, but its scheme member is a reference, so this address is that of the
    // caller's server and stays valid after the return.
    register_scheme(context, &deps.scheme);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge is joined to the view in two steps: to the content manager now, before any page
    // can run, and to the view itself through set_view once that exists.
    deps.bridge.attach(content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, developer_tools_asked());
#ifndef MORQUEL_RELEASE
    // Being set is enough here, even to an empty value, unlike the inspector variable, which must
    // be exactly "1".
    if (std::getenv("MORQUEL_WEBVIEW_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    // Makes the capture API available to the page; whether a given request gets the microphone is
    // still up to on_permission.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    apply_engine_settings(context, settings, has_render_node());

    // The context and the content manager can be given only at construction, hence the property
    // list instead of setters afterwards.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "settings", settings, nullptr));
    // The view now holds references of its own to these three; dropping ours leaves them to live
    // as long as it does.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    deps.bridge.set_view(w.view);

    // Holds the addresses of the caller's hooks and bridge, not of deps, which ends with this
    // function. Both must outlive the view, because signals can arrive as long as it exists.
    auto* vc = new ViewContext{&deps.hooks, &deps.bridge};  // lives as long as the process
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), vc);
    g_signal_connect(w.view, "create", G_CALLBACK(refuse_new_window), vc);
    g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), vc);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), vc);
    g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), vc);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), vc);

    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    webkit_web_view_load_uri(w.view, page_uri(wc.url).c_str());
    gtk_widget_show_all(w.window);
    return w;
}

// The web inspector puts "Inspect Element" into every context menu; only a
// developer who asks for it gets it, and a release build never.
bool developer_tools_asked() {
#ifdef MORQUEL_RELEASE
    return false;
#else
    // An exact match: unset, "0" and "true" all leave the inspector off.
    const char* v = std::getenv(kInspectorVariable);
    return v && std::strcmp(v, "1") == 0;
#endif
}

void drop_inspector_servers() {
    if (developer_tools_asked()) return;
    // Unsetting a variable that is not there does nothing, so no check is needed first.
    for (const char* name : kInspectorServerVariables) ::unsetenv(name);
}

}  // namespace morquel::platform::gtk
