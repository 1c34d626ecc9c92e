#pragma once
// Server addresses as people type or paste them.
#include <string>
#include <string_view>

namespace morquel {

inline constexpr int kDefaultDorvPort = 8443;
// The Dorv's usual address on the practice network: pairing's default candidate
// and the example in the connection-refused text. Its host is the web
// interface's DORV_HOSTNAAM too (a test holds the two together).
inline constexpr const char* kDefaultDorvAddress = "https://morquel-dorv.local:8443";

// Trims, drops trailing "/", and adds ":8443" to an "https://" address (exact,
// lowercase) whose authority names no port. Anything else comes back trimmed
// and without trailing slashes, scheme and port untouched.
std::string normalise_server_address(std::string_view address);
// Trimmed and lower-cased, longer than 7 characters and starting "https://".
bool is_https_url(std::string_view text);

// White space as the address rules trim it.
std::string_view trim_white_space(std::string_view s);

}  // namespace morquel
