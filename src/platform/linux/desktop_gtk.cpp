#include "platform/linux/desktop_gtk.hpp"

#include <unistd.h>

#include <cstdio>

#include "lib/base/log.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/notify.hpp"
#include "platform/linux/shortcut.hpp"

namespace morquel::platform::gtk {

void GtkDesktop::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

void GtkDesktop::emit(std::string_view event, const Json& payload) {
    post_to_main([this, e = std::string(event), p = payload] { bridge_.emit(e, p); });
}

void GtkDesktop::notify(std::string_view body) {
    // The daemon may be slow or absent; the caller never waits for it.
    show_notification_soon(std::string(body));
}

void GtkDesktop::exit(int code) {
    post_to_main([this, code] {
        if (on_exit_) on_exit_();
        end_process(code);
    });
}

void GtkDesktop::show_main_window() {
    if (!window_.window) return;
    GtkWindow* w = GTK_WINDOW(window_.window);
    gtk_window_deiconify(w);
    gtk_widget_show(window_.window);
    gtk_window_present(w);
}

Status GtkDesktop::create_tray(const TrayCallbacks& callbacks) { return tray_.create(config_.icon, callbacks); }

void GtkDesktop::set_tray_state(std::string_view tooltip, std::string_view title, bool recording) {
    tray_.set_state(tooltip, title, recording);
}

Status GtkDesktop::register_shortcut(std::string_view accelerator, std::function<void()> on_press) {
    return bind_shortcut(accelerator, std::move(on_press));
}

[[noreturn]] void end_process(int code) {
    // A notification just sent (the quit's own "De opname is gestopt …") is
    // still on its way to the daemon; it gets a short while, so that a hung
    // daemon cannot hold the quit.
    if (!settle_notifications(kNotificationGrace))
        log::warn("morquel_client::melding", "melding niet op tijd bij de meldingendienst; Morquel sluit toch af");
    // Background threads may be mid-request; the process ends here without
    // waiting for them, after the log is on disk.
    log::flush();
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace morquel::platform::gtk
