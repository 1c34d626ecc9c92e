#include "platform/linux/origin.hpp"

namespace morquel::platform::gtk {

bool is_our_uri(std::string_view uri) { return origin_of(uri) == kOrigin; }

std::string page_uri(std::string_view path) {
    std::string out = kOrigin;
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

std::string origin_of(std::string_view uri) {
    auto sep = uri.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    auto rest = uri.substr(sep + 3);
    // Without a delimiter this is npos, and substr then takes all that is left.
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    // A user-info part would let "morquel://app@elsewhere" pass a prefix test.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    return std::string(uri.substr(0, sep + 3)) + std::string(authority);
}

}  // namespace morquel::platform::gtk
