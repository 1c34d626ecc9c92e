#pragma once
// "Nu bijwerken": update_installeren checks once more, downloads, verifies,
// installs and restarts; every way out but the restart leaves the app running
// unchanged with `update_installing` clear.
#include <filesystem>
#include <functional>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

inline constexpr const char* kUpdateDuringRecordingText = "Er loopt een opname — bijwerken kan zodra die is afgerond.";
inline constexpr const char* kUpdateBusyText = "Morquel wordt al bijgewerkt.";
inline constexpr const char* kNoUpdateLeftText = "Er staat geen update meer klaar.";

// Never answers success: on success the process becomes the new version.
Result<Json> install_update(App& app);

// Test seams: what happens right after the download, and the restart itself
// (the default replaces the process with the installed program).
struct InstallSeams {
    std::function<void()> after_download;
    std::function<Error(const std::filesystem::path&)> restart;
};
InstallSeams& install_seams();

}  // namespace morquel
