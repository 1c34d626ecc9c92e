#pragma once
// The Desktop the core talks to, on GTK's main loop.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop.hpp"
#include "platform/linux/bridge.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/window.hpp"

namespace morquel::platform::gtk {

class GtkDesktop : public Desktop {
public:
    GtkDesktop(const GeneratedContext& config, Bridge& bridge) : config_(config), bridge_(bridge) {}
    void set_window(MainWindow w) { window_ = w; }
    // Runs on the main thread before exit() ends the process.
    void set_exit_hook(std::function<void()> fn) { on_exit_ = std::move(fn); }

    void run_on_main(std::function<void()> fn) override;
    void emit(std::string_view event, const Json& payload) override;
    void notify(std::string_view body) override;
    void exit(int code) override;

    void show_main_window() override;
    Status create_tray(const TrayCallbacks& callbacks) override;
    void set_tray_state(std::string_view tooltip, std::string_view title, bool recording) override;
    Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) override;

    bool tray_host_present() const { return tray_.host_present(); }

private:
    const GeneratedContext& config_;
    Bridge& bridge_;
    MainWindow window_;
    Tray tray_;
    std::function<void()> on_exit_;
};

// How long the end of the process waits for notifications on their way.
inline constexpr std::chrono::milliseconds kNotificationGrace{2000};

// Leaves the main loop and ends the process with the code (main thread), once
// the notifications on their way have reached the daemon (at most
// kNotificationGrace).
[[noreturn]] void end_process(int code);

}  // namespace morquel::platform::gtk
