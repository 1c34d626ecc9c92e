/*
 * Copies the callable to the heap and queues it as a one-shot source on GLib's default main
 * context; the destroy notify frees it after the run.
 */
#include "platform/linux/main_thread.hpp"

#include <glib.h>

#include "lib/base/log.hpp"

namespace morquel::platform::gtk {

void post_to_main(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            // An exception must not unwind through GLib's C frames, so it ends here as a log line.
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (const std::exception& e) {
                log::error("morquel_client::desktop", std::string("taak op de hoofdthread faalde: ") + e.what());
            } catch (...) {
                log::error("morquel_client::desktop", "taak op de hoofdthread faalde");
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace morquel::platform::gtk
