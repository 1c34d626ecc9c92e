#pragma once
// The self-updater for Linux: it asks the Dorv for the newest release through
// the loopback proxy, downloads the archive the same way, and hands it on for
// verification and installation.
#include <chrono>
#include <cstdint>
#include <functional>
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

// Told how much of the archive has come (and the whole, 0 while unknown) as it
// comes; answering false cancels the download.
using DownloadProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

inline constexpr const char* kDownloadCancelledText = "Het downloaden van de update is afgebroken.";
// The kind of a download that DownloadProgress cancelled.
struct DownloadCancelled : ErrorKind {};

// What the user reads when the Dorv answers an update request with `status`:
// what happened and what to do, in Dutch.
std::string update_status_text(long status);

// The whole archive in memory. Every failure says in Dutch what happened and
// what to do: a status other than 200 (update_status_text), a transfer cut
// short (how much of how much came), an archive over the limit.
Result<std::vector<std::uint8_t>> download_release(const Updater& updater, const Release& release,
                                                   const DownloadProgress& progress = {});

}  // namespace morquel::updates
