/*
 * Shows a notification through blocking libnotify calls, on the calling thread or on a detached
 * one. A shared count rises before such a thread starts and falls when it is done;
 * settle_notifications waits on that count for a limited time. The body is escaped only when the
 * daemon lists markup among its capabilities.
 */
#include "platform/linux/notify.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/base/version.hpp"

namespace morquel::platform::gtk {
namespace {

// Notifications on their way to the daemon.
struct InFlight {
    std::mutex m;
    std::condition_variable done;
    int count = 0;
};
InFlight& in_flight() {
    static auto* f = new InFlight();  // never destroyed: threads may finish during exit
    return *f;
}

bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (c->data && g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

std::string notification_body(std::string_view body, bool daemon_reads_markup) {
    if (!daemon_reads_markup) return std::string(body);
    // The length is passed along because a string_view need not end in a null byte.
    gchar* esc = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string out = esc ? esc : "";
    g_free(esc);
    return out;
}

void show_notification(std::string_view body) {
    // Detached threads can arrive here together, and the init check followed by the init is not
    // one atomic step.
    static std::mutex m;
    std::lock_guard lock(m);
    if (!notify_is_initted() && !notify_init("Morquel")) return;
    std::string text = notification_body(body, server_reads_markup());
    NotifyNotification* n = notify_notification_new("Morquel", text.c_str(), nullptr);
    // The daemon takes the app's name and icon from its desktop entry.
    notify_notification_set_hint_string(n, "desktop-entry", kBundleId);
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
        log::debug("morquel_client::melding",
                   std::string("melding niet getoond: ") + (err ? err->message : "onbekende fout"));
        if (err) g_error_free(err);
    }
    g_object_unref(n);
}

void show_notification_soon(std::string body) {
    auto& f = in_flight();
    {
        std::lock_guard lock(f.m);
        ++f.count;  // counted before the thread exists, so an exit right after waits for it
    }
    auto finished = [&f] {
        // The count changes under the mutex, so a waiter cannot miss the wake-up between its check
        // and its sleep.
        std::lock_guard lock(f.m);
        --f.count;
        f.done.notify_all();
    };
    try {
        std::thread([body = std::move(body), finished] {
            set_thread_name("morquel-melding");
            show_notification(body);
            finished();
        }).detach();
    } catch (const std::system_error&) {
        // No thread came to be, so the count is taken back here; otherwise settle_notifications
        // would wait out its full limit.
        finished();
    }
}

bool settle_notifications(std::chrono::milliseconds limit) {
    auto& f = in_flight();
    std::unique_lock lock(f.m);
    // The predicate is tested before the first wait, so a count of zero returns true at once.
    return f.done.wait_for(lock, limit, [&f] { return f.count == 0; });
}

}  // namespace morquel::platform::gtk
