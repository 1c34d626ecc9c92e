#include "platform/linux/clipboard_gtk.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/linux/main_thread.hpp"

namespace morquel::platform::gtk {

std::optional<std::string> SystemClipboard::read_text() {
    // GTK answers every request exactly once: with the owner's text, or with
    // nothing when there is no owner, no text, or the owner does not answer
    // in time (GTK's own selection timeout).
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = answer->get_future();
    post_to_main([answer] {
        auto* held = new std::shared_ptr<std::promise<std::optional<std::string>>>(answer);
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](::GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> p(
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
                (*p)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
            },
            held);
    });
    return result.get();
}

}  // namespace morquel::platform::gtk
