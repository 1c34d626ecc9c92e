#pragma once
// The Dorv's update feed: "latest.json" for one target, and where the archive
// it names may be fetched from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel::updates {

inline constexpr const char* kTarget = "linux-x86_64";

struct Release {
    std::string version;
    std::string notes;      // empty when the release has none
    std::string pub_date;   // as the feed gives it; may be empty
    std::string url;        // the archive, as the feed gives it
    std::string signature;  // base64 of the whole .minisig file
};

// A 200 answer's body: `version`, `notes`, `pub_date`, `url`, `signature` at the
// top, or `url` and `signature` under `platforms.<target>`.
Result<Release> parse_feed(std::string_view body, std::string_view target);

// The feed endpoint through the proxy; "{{target}}" is replaced as text before
// anything parses the address.
std::string feed_address(std::string_view proxy_base, std::string_view target);

// Where the archive is fetched: through the proxy, for a path on the Dorv
// ("/…") or an https address on one of `dorv_origins` (the paired server and
// relay addresses). Anything else is refused: an archive only ever comes from
// the Dorv the device trusts.
Result<std::string> archive_address(std::string_view url, std::string_view proxy_base,
                                    const std::vector<std::string>& dorv_origins);

}  // namespace morquel::updates
