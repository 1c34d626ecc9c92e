/*
 * Brings typed or stored server addresses into one form, so that they can be compared and used.
 * Only white space, trailing slashes and a missing port are dealt with; host and path stay as
 * given.
 */
#include "lib/connection/server_address.hpp"

#include <cctype>

#include "lib/base/ascii.hpp"

namespace morquel {

std::string_view trim_white_space(std::string_view s) {
    // The cast matters because std::isspace is undefined for negative char values.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string normalise_server_address(std::string_view address) {
    std::string_view s = trim_white_space(address);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    constexpr std::string_view scheme = "https://";
    // The scheme is matched in lower case only; other text comes back merely trimmed.
    if (s.size() < 8 || s.substr(0, scheme.size()) != scheme) return std::string(s);

    std::string_view rest = s.substr(scheme.size());
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Looks before the first slash only, so a colon in the path is not taken for a port.
    if (authority.find(':') != std::string_view::npos) return std::string(s);

    const std::string port = std::to_string(kDefaultDorvPort);
    if (slash == std::string_view::npos) return std::string(scheme) + std::string(rest) + ":" + port;
    return std::string(scheme) + std::string(authority) + ":" + port + "/" + std::string(rest.substr(slash + 1));
}

bool is_https_url(std::string_view text) {
    const std::string s = ascii_lower(trim_white_space(text));
    return s.size() > 7 && s.rfind("https://", 0) == 0;
}

}  // namespace morquel
