// The floor for bench/startup.sh: the barest GTK 3 + WebKitGTK window there is,
// at the app's window size, loading one small page. It reports its first paint
// on standard error exactly as the app's bench mode does, so the script reads
// both the same way. Of the app it takes only the text of that first-paint
// watch, so both measure with the same words.
// MORQUEL_FLOOR_SETTINGS (a comma list of "cache", "pagecache", "software")
// gives the floor one or more of the app's engine settings, so that
// `bench/startup.sh --settings` can tell what each of them saves.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/first_paint_watch.hpp"

namespace {

// The app's own first-paint watch, behind a message handler of this window.
const std::string kReport = std::string(R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.floor;
  if (!handler) return;
  const report = (t) => handler.postMessage(String(t));
)JS") + morquel::platform::gtk::kFirstPaintWatch +
                            "})();";

constexpr const char* kPage =
    "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Morquel</title></head>"
    "<body><h1>Morquel</h1><p>Een kleine pagina.</p></body></html>";

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(v);
    std::fprintf(stderr, "morquel-bench first-paint-epoch-ms=%.0f\n", g_ascii_strtod(text, nullptr));
    std::fflush(stderr);
    g_free(text);
}

bool asked(const char* setting) {
    const char* list = std::getenv("MORQUEL_FLOOR_SETTINGS");
    if (!list) return false;
    std::string padded = std::string(",") + list + ",";
    return padded.find(std::string(",") + setting + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Morquel");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kReport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "floor");

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (asked("cache"))
        webkit_web_context_set_cache_model(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)),
                                           WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (asked("pagecache")) webkit_settings_set_enable_page_cache(settings, FALSE);
    if (asked("software"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
