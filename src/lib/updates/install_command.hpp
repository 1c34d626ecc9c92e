#pragma once
// "Nu bijwerken": update_installeren checks once more, downloads, verifies,
// installs and restarts; every way out but the restart leaves the app running
// unchanged with `update_installing` clear. A program the package manager owns
// is never replaced.
#include <filesystem>
#include <functional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

inline constexpr const char* kUpdateDuringRecordingText = "Er loopt een opname — bijwerken kan zodra die is afgerond.";
inline constexpr const char* kUpdateBusyText = "Morquel wordt al bijgewerkt.";
inline constexpr const char* kNoUpdateLeftText = "Er staat geen update meer klaar.";

inline constexpr const char* kUpdateWaitsForRecordingText =
    "De nieuwe versie is binnen en gecontroleerd, maar er is intussen een opname begonnen. Klik op ‘Nu bijwerken’ "
    "zodra de opname is afgerond; de update hoeft dan niet opnieuw te worden gedownload.";

// Sent while "Nu bijwerken" runs: {"fase": "downloaden", "ontvangen", "totaal"
// (bytes; totaal 0 while unknown)}, then {"fase": "installeren"} once the
// install itself begins and recording is refused.
inline constexpr const char* kUpdateProgressEvent = "morquel://update-voortgang";

// Never answers success: on success the process becomes the new version. The
// download may be cancelled (update_afbreken); recording stays possible until
// the install step, which `update_installing` covers alone.
Result<Json> install_update(App& app);

// "update_afbreken": cancels a running download; {"afgebroken": whether one ran}.
// An install that has begun goes on.
Result<Json> cancel_update_download();

// Test seams: what happens right after the download, and the restart itself
// (the default replaces the process with the installed program).
struct InstallSeams {
    std::function<void()> after_download;
    std::function<Error(const std::filesystem::path&)> restart;
    std::string dpkg_query;  // the tool asked who owns the program; empty: the system's
};
InstallSeams& install_seams();
// Drops a verified update kept for after a recording (tests).
void forget_kept_update();

}  // namespace morquel
