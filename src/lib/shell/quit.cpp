/*
 * Ends the app without dropping a recording that is running or being finished. A held-back quit
 * and the tray both start the quit thread, which finishes the recording first and then exits
 * through the desktop. The hook before an update takes the same finishing step but leaves the exit
 * to its caller, and also empties the proxy slot.
 */
#include "lib/shell/quit.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "audio/finalise.hpp"
#include "audio/recorder.hpp"
#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/shell/setup.hpp"
#include "platform/desktop.hpp"

namespace morquel {
namespace {

void finalise_and_exit(App& app) {
    finalise_recording_at_quit(app);
    if (app.desktop) {
        app.desktop->exit(0);
        return;
    }
    log::error(log::source::kApp, "failed to exit: geen desktop");
    // _Exit runs no destructors or exit handlers, so the log is flushed by hand first.
    log::flush();
    std::_Exit(0);
}
}  // namespace

QuitWait& quit_wait() {
    static QuitWait w;
    return w;
}

void spawn_quit_thread(App& app) {
    try {
        std::thread([&app] {
            set_thread_name("morquel-afsluiten");
            finalise_and_exit(app);
        }).detach();
    } catch (const std::system_error& e) {
        log::error(log::source::kApp, std::string("afsluit-thread niet gestart: ") + e.what());
    }
}

bool hold_back_quit(App& app) {
    if (!app.state) return false;
    // Either flag is enough: a recording already stopped may still be being finished.
    if (!app.state->recording_active.load() && !app.state->finalising.load()) return false;
    spawn_quit_thread(app);
    return true;
}

void finalise_recording_at_quit(App& app) {
    if (!is_recording_active(app)) return;
    if (!app.state) return;
    auto r = stop_and_finalise_recording(app);
    if (r.ok()) {
        show_native_notification(app, kQuitStoredText);
        return;
    }
    // This path shows no notification; it only waits until the finalising flag drops or the bound
    // passes.
    if (r.error().is<NotRecording>()) {
        // Another thread took the recording and is finishing it.
        const auto start = std::chrono::steady_clock::now();
        const auto& w = quit_wait();
        // The cast drops fractions, so 299.9 s still counts as 299 and the default bound ends the
        // wait at about 300 s.
        while (app.state->finalising.load() &&
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start) <= w.bound)
            std::this_thread::sleep_for(w.poll);
        return;
    }
    log::error(log::source::kApp, "opname afronden bij afsluiten mislukte: " + r.error().full());
    show_native_notification(app, kQuitFailedText);
}

void before_exit_hook(App& app) {
    finalise_recording_at_quit(app);
    if (!app.state) return;
    // Taken out under the lock; the handle stops the proxy as it goes, once
    // the lock is released.
    auto take = [&]() -> std::optional<ProxyHandle> {
        auto slot = app.state->proxy.lock();
        // A poisoned slot is left untouched, so no proxy handle is taken from it.
        if (slot.poisoned()) return std::nullopt;
        return std::exchange(*slot, std::nullopt);
    };
    take();
}

}  // namespace morquel
