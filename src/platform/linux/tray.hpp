#pragma once
// The tray icon through libayatana-appindicator3 (StatusNotifierItem).
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/config/config_record.hpp"
#include "platform/desktop.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace morquel::platform::gtk {

// Whether a tray host is on the session bus: the StatusNotifierWatcher that
// panels run ("org.kde.StatusNotifierWatcher"), followed as it comes and goes
// (main thread). Unknown until the bus has answered, and then absent.
class TrayHostWatch {
public:
    void start(GDBusConnection* bus);
    bool present() const { return present_; }

private:
    static void appeared(GDBusConnection*, const char*, const char*, void* self);
    static void vanished(GDBusConnection*, const char*, void* self);
    unsigned watch_ = 0;
    bool present_ = false;
    bool told_ = false;
};

class Tray {
public:
    // Writes the icons into a private folder and shows the indicator with its menu.
    Status create(const Icon& icon, const TrayCallbacks& callbacks);
    void set_state(std::string_view tooltip, std::string_view title, bool recording);
    bool exists() const { return indicator_ != nullptr; }
    // A tray host shows the icon: a hidden window comes back through it.
    bool host_present() const { return host_.present(); }
    // The folder holding the icon files (for tests).
    const std::filesystem::path& icon_folder() const { return folder_; }

private:
    void* indicator_ = nullptr;  // AppIndicator*
    TrayCallbacks callbacks_;
    TrayHostWatch host_;
    std::filesystem::path folder_;
};

// The idle and the recording icon as PNG files "morquel-tray.png" and
// "morquel-tray-recording.png" in the folder.
Status write_tray_icons(const Icon& icon, const std::filesystem::path& folder);

}  // namespace morquel::platform::gtk
