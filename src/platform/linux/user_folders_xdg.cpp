/*
 * Works out where the app keeps its data and logs and where exports go, from the XDG environment
 * variables with HOME as the fallback. user_folders appends the bundle id to the data and state
 * folders that xdg finds, while the download folder is used as it is. Nothing is created or
 * checked on disk here.
 */
#include "platform/user_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace morquel::platform {
namespace {

std::optional<std::filesystem::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return std::filesystem::path(h);
}

std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    // Relative values are invalid by the XDG rules and are ignored.
    if (v && *v == '/') return std::filesystem::path(v);
    // HOME is needed only from here on: an absolute XDG value works without it.
    auto h = home();
    if (!h) return std::nullopt;
    return *h / fallback;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs ("$HOME/Downloads" style values).
std::optional<std::filesystem::path> download_dir() {
    if (const char* v = std::getenv("XDG_DOWNLOAD_DIR"); v && *v == '/') return std::filesystem::path(v);
    auto h = home();
    if (!h) return std::nullopt;
    auto config = xdg("XDG_CONFIG_HOME", ".config");
    if (config) {
        std::ifstream in(*config / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=\"";
            // The prefix test comes first, so back() never sees an empty line; comments and other
            // folders' entries are skipped.
            if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
            std::string val = line.substr(key.size(), line.size() - key.size() - 1);
            // With HOME=/home/a the value $HOME/Dl loses its five leading characters and becomes
            // /home/a/Dl.
            if (val.rfind("$HOME", 0) == 0) val = h->string() + val.substr(5);
            if (!val.empty() && val[0] == '/') return std::filesystem::path(val);
        }
    }
    return *h / "Downloads";
}

}  // namespace

UserFolders user_folders(std::string_view bundle_id) {
    UserFolders f;
    std::string id(bundle_id);
    if (auto d = xdg("XDG_DATA_HOME", ".local/share")) f.app_data = *d / id;
    if (auto s = xdg("XDG_STATE_HOME", ".local/state")) f.logs = *s / id;
    f.downloads = download_dir();
    return f;
}

}  // namespace morquel::platform
