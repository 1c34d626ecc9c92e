#pragma once
// The self-updater for Linux: it asks the Dorv for the newest release through
// the loopback proxy, downloads the archive the same way, and hands it on for
// verification and installation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/shell/app_state.hpp"
#include "lib/updates/feed.hpp"

namespace morquel::updates {

struct Updater {
    std::string proxy_base;       // "http://127.0.0.1:<port>/p/<token>"
    std::string current_version;  // the running app's
    std::string pubkey;           // base64 of the minisign public key file
    std::string target = kTarget;
    std::vector<std::string> dorv_origins;  // the paired server and relay addresses
    std::chrono::seconds timeout{600};      // per request
    std::uint64_t max_feed_bytes = 1ull << 20;
    std::uint64_t max_archive_bytes = 256ull << 20;
};

inline constexpr const char* kProxyNotRunningText = "verbindingslaag nog niet actief";

// An updater for the running proxy; fails with kProxyNotRunningText when no
// proxy runs. The proxy lock is held only while its address is read.
Result<Updater> check_update_via_proxy(App& app);

// The release on offer when it is newer than the running version; nullopt when
// there is none (204, or a version that is not newer).
Result<std::optional<Release>> check_for_update(const Updater& updater);

// The whole archive in memory; a status other than 200 fails with
// "Download request failed with status: {}".
Result<std::vector<std::uint8_t>> download_release(const Updater& updater, const Release& release);

}  // namespace morquel::updates
