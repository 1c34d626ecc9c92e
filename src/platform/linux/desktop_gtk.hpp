#pragma once
// The Desktop the core talks to, on GTK's main loop.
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

    void run_on_main(std::function<void()> fn) override;
    void emit(std::string_view event, const Json& payload) override;
    void notify(std::string_view body) override;
    void exit(int code) override;

    void show_main_window() override;
    Status create_tray(const TrayCallbacks& callbacks) override;
    void set_tray_state(std::string_view tooltip, std::string_view title, bool recording) override;
    Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) override;

private:
    const GeneratedContext& config_;
    Bridge& bridge_;
    MainWindow window_;
    Tray tray_;
};

// Leaves the main loop and ends the process with the code (main thread).
[[noreturn]] void end_process(int code);

}  // namespace morquel::platform::gtk
