#pragma once
// The tray icon through libayatana-appindicator3 (StatusNotifierItem).
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/config/config_record.hpp"
#include "platform/desktop.hpp"

namespace morquel::platform::gtk {

class Tray {
public:
    // Writes the icons into a private folder and shows the indicator with its menu.
    Status create(const Icon& icon, const TrayCallbacks& callbacks);
    void set_state(std::string_view tooltip, std::string_view title, bool recording);
    bool exists() const { return indicator_ != nullptr; }
    // The folder holding the icon files (for tests).
    const std::filesystem::path& icon_folder() const { return folder_; }

private:
    void* indicator_ = nullptr;  // AppIndicator*
    TrayCallbacks callbacks_;
    std::filesystem::path folder_;
};

// The idle and the recording icon as PNG files "morquel-tray.png" and
// "morquel-tray-recording.png" in the folder.
Status write_tray_icons(const Icon& icon, const std::filesystem::path& folder);

}  // namespace morquel::platform::gtk
