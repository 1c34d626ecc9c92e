#pragma once
// The loopback proxy's request rules that need no network: the secret prefix,
// the allowed origins, header filtering, the declared size, the bearer token,
// the route order and the upstream URL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/ascii.hpp"

namespace morquel::proxy {

// The origins our webview serves the embedded interface under. WebKitGTK shows
// it on our own secure scheme only (no loopback-host form), and a fetch from
// that page carries exactly this Origin; any other origin gets no CORS.
inline constexpr std::string_view kAllowedOrigins[] = {
    "morquel://app",
};

inline constexpr std::uint64_t kBodyLimit = 33'554'432;  // 32 MiB; exactly this much passes
inline constexpr std::string_view kStatusPath = "/__morquel/verbinding";
inline constexpr std::string_view kVersionHeader = "x-morquel-versie";
inline constexpr std::string_view kVersionValue = "app-" MORQUEL_VERSION;
inline constexpr std::string_view kExposeHeaders = "X-Morquel-Bestandsnaam, Content-Disposition";
inline constexpr std::string_view kAllowMethods = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
inline constexpr std::string_view kDefaultAllowHeaders = "Authorization, Content-Type";

// Visible ASCII, blanks and tabs allowed (what a header value may hold here).
bool is_visible_ascii(std::string_view s);

// Compares every byte of `prefix` with the start of `path`, whatever differs
// first, so the time taken tells nothing about where a wrong token differs.
bool starts_with_constant_time(std::string_view path, std::string_view prefix);

// The request target to send upstream ("/rest?query"), or nothing when the
// incoming target is not under the prefix (the caller answers 403).
// Accepts the origin form and the absolute form of a target.
std::optional<std::string> rebuild_target(std::string_view incoming_target, std::string_view prefix);
// The path part of a rebuilt target (without its query).
std::string_view target_path(std::string_view target);

// Whether a path holds a "." or ".." segment in any spelling a server behind
// the Dorv might resolve: percent-encoded in any case and any depth ("%2e",
// "%252e"), between "\\" or an encoded "/" or "\\" ("..%2f", "%5c..") and
// with a path parameter ("..;x"). A Dorv behind a base URL with a path would
// resolve it above that base, with our token.
bool has_dot_segment(std::string_view path);

// Whether a Host value names this proxy itself ("127.0.0.1:<port>" or
// "localhost:<port>"). Any other name is a page that reached the loopback
// port through a name of its own (DNS rebinding).
bool is_own_host(std::string_view host, std::string_view port);
// The authority of an absolute-form target ("http://host:port/..."), if it is one.
std::optional<std::string_view> absolute_target_authority(std::string_view target);

// The allowed origin the request carries, if any.
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin_header);

// The Content-Length value as a number when it parses (optional "+", digits,
// fits 64 bits, after trimming); otherwise nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The bearer token of an Authorization value ("Bearer x" / "bearer x").
std::optional<std::string> bearer_token(std::string_view authorization);

// Hop-by-hop headers, never copied either way (by lower-case name). An incoming
// Expect goes too: we read the whole body before forwarding, so a 100-continue
// handshake with the Dorv would only stall the upload.
bool is_hop_by_hop(std::string_view lower_name);
bool is_dropped_request_header(std::string_view lower_name);

// Route indices in the order to try them, from the preferred index.
std::vector<std::size_t> route_order(std::size_t preferred, std::size_t count);
// The base URL without trailing "/" followed by the path.
std::string join_upstream_url(std::string_view base, std::string_view path);

// {"verbonden":true,"route":"LAN"} or {"verbonden":false,"route":null}.
std::string status_json(std::optional<std::string_view> route_name);

}  // namespace morquel::proxy
