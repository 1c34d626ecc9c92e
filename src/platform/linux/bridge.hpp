#pragma once
// The command bridge and the events, on the webview's script-message handler
// with reply. Lives on the main thread.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/linux/event_queue.hpp"
#include "platform/linux/gtk_app.hpp"

namespace morquel::platform::gtk {

class Bridge {
public:
    Bridge(Hooks& hooks, std::string key, bool bench);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Installs the page script and the message handler; call before the view loads.
    void attach(WebKitUserContentManager* manager);
    void set_view(WebKitWebView* view) { view_ = view; }
    // The view began showing a new document.
    void new_document() { events_.new_document(); }
    // Main thread: to the page now when it listens, else kept.
    void emit(std::string_view event, const Json& payload);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver(std::string_view event, const Json& payload);

    Hooks& hooks_;
    std::string key_;
    bool bench_;
    WebKitWebView* view_ = nullptr;
    EventQueue events_;
};

}  // namespace morquel::platform::gtk
