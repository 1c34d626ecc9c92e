#pragma once
// The system's folders for this app: where its data and logs live and where
// exported files go. Each system's rules in its own file; the core needs no
// desktop libraries for them, so the build puts that file into the core.
#include <filesystem>
#include <optional>
#include <string_view>

namespace morquel::platform {

// A folder the system's rules cannot name (no HOME and no absolute XDG value)
// is left empty, never put in a shared temporary folder, where another local
// user could have made it, or a link in its place, first.
struct UserFolders {
    std::optional<std::filesystem::path> app_data;
    std::optional<std::filesystem::path> logs;
    std::optional<std::filesystem::path> downloads;
};
UserFolders user_folders(std::string_view bundle_id);

}  // namespace morquel::platform
