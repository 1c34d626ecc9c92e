/*
 * Pure string rules for the proxy: which requests it takes from the page, and what it passes on to
 * the Dorv. No function keeps state between calls, and a refused parse comes back as an empty
 * optional. A request target loses its secret prefix in `rebuild_target`, and `has_dot_segment`
 * judges whether a path could climb out of its place. `probe_routes` walks the indexes of
 * `route_order` and builds each address with `join_upstream_url`, while the relay filters answer
 * headers through `is_hop_by_hop`.
 */
#include "proxy/proxy_rules.hpp"

#include <limits>

namespace morquel::proxy {

// Tab and space pass; CR, LF, other control bytes, DEL and bytes from 0x80 up do not. An empty
// string passes too, so a caller that needs content must test for that itself.
bool is_visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
    return true;
}

namespace {
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    // All blank or empty: without this return, `substr` would throw on `npos`.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}
}  // namespace

// Goes over the whole prefix and gathers differences in `diff` rather than returning at the first
// one, so the duration does not tell how many leading bytes were right.
bool starts_with_constant_time(std::string_view path, std::string_view prefix) {
    // A path that is too short has already failed here; the loop reads 0 for the bytes it lacks,
    // which alone would match a NUL in the prefix.
    unsigned diff = path.size() < prefix.size() ? 1u : 0u;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        unsigned char have = i < path.size() ? static_cast<unsigned char>(path[i]) : 0;
        diff |= static_cast<unsigned>(have ^ static_cast<unsigned char>(prefix[i]));
    }
    return diff == 0;
}

// With prefix "/p/ab", "/p/ab/x?q=1" becomes "/x?q=1", and "/p/ab" alone becomes "/". The result
// is nullopt for a wrong prefix or a forbidden byte.
std::optional<std::string> rebuild_target(std::string_view target, std::string_view prefix) {
    // Absolute form ("http://host:port/p/..."): keep only path and query.
    std::string holder;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (ascii_lower(target.substr(0, scheme.size())) == scheme) {
            auto rest = target.substr(scheme.size());
            auto slash = rest.find_first_of("/?");
            if (slash == std::string_view::npos) {
                target = "/";
            } else if (rest[slash] == '?') {
                // `target` is only a view, so the string it points to lives in `holder` until the
                // function returns.
                holder = "/" + std::string(rest.substr(slash));  // "http://host?q"
                target = holder;
            } else {
                target = rest.substr(slash);
            }
            break;
        }
    }
    std::string_view path = target, query;
    bool has_query = false;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        path = target.substr(0, q);
        query = target.substr(q + 1);
        has_query = true;
    }
    if (path.empty()) path = "/";
    if (!starts_with_constant_time(path, prefix)) return std::nullopt;
    auto rest = path.substr(prefix.size());
    // The prefix must end on a segment border: for "/p/ab", the path "/p/abc" leaves "c" and is
    // refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    std::string out = rest.empty() ? std::string("/") : std::string(rest);
    for (unsigned char c : out)
        if (c <= 0x20 || c >= 0x7f || c == '#') return std::nullopt;
    for (unsigned char c : query)
        if (c <= 0x20 || c >= 0x7f || c == '#') return std::nullopt;
    // A separate flag, because "/x?" has an empty query and still keeps its "?".
    if (has_query) {
        out += '?';
        out += query;
    }
    return out;
}

std::string_view target_path(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr int kDecodeRounds = 8;

// One round of percent-decoding; what is no valid escape stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi = -1, lo = -1;
        // Both digits must lie inside the string, so a trailing "%2" is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            hi = hex_value(s[i + 1]);
            lo = hex_value(s[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

// "%252e%252e" becomes "%2e%2e" in the first round and ".." in the second, and is then found as a
// dot segment.
bool has_dot_segment(std::string_view path) {
    // Decoded for as long as anything still decodes: a server or a framework
    // behind the Dorv may decode once more than the one before it. A path
    // that still decodes after a few rounds is refused as one (no page's path
    // is nested so deep, and unbounded rounds would cost the square of its length).
    std::string p(path);
    for (int round = 0;; ++round) {
        std::string next = percent_decoded(p);
        if (next == p) break;
        // Eight rounds may change the path; if a ninth still would, it counts as a dot segment.
        if (round == kDecodeRounds) return true;
        p = std::move(next);
    }
    std::size_t start = 0;
    while (start <= p.size()) {
        // "\" separates segments for some servers as "/" does.
        auto end = p.find_first_of("/\\", start);
        if (end == std::string::npos) end = p.size();
        auto seg = std::string_view(p).substr(start, end - start);
        // "..;x" is ".." with a path parameter, to servers that know those.
        seg = seg.substr(0, seg.find(';'));
        if (seg == "." || seg == "..") return true;
        start = end + 1;
    }
    return false;
}

// The port is required and must match exactly: for port "8080", " LocalHost:8080" passes,
// "localhost" does not.
bool is_own_host(std::string_view host, std::string_view port) {
    auto h = ascii_lower(trim(host));
    std::string suffix = ":" + std::string(port);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

// nullopt means the target is not in absolute form; an absolute one without a host gives an empty
// view instead. The view points into `target`.
std::optional<std::string_view> absolute_target_authority(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (ascii_lower(target.substr(0, scheme.size())) != scheme) continue;
        auto rest = target.substr(scheme.size());
        return rest.substr(0, rest.find_first_of("/?"));
    }
    return std::nullopt;
}

// The comparison is exact, case included.
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin) {
    if (!origin || !is_visible_ascii(*origin)) return std::nullopt;
    for (auto allowed : kAllowedOrigins)
        if (*origin == allowed) return std::string(allowed);
    return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!is_visible_ascii(value)) return std::nullopt;
    auto v = trim(value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so `n` never wraps: at 1844674407370955161 a next digit 5
        // still fits (the 64-bit maximum), a 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::optional<std::string> bearer_token(std::string_view auth) {
    if (!is_visible_ascii(auth) || auth.size() < 7) return std::nullopt;
    auto scheme = auth.substr(0, 7);
    // Just these two spellings are taken; "BEARER " gives nullopt.
    if (scheme != "Bearer " && scheme != "bearer ") return std::nullopt;
    auto rest = trim(auth.substr(7));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// Compares case-sensitively, so the name must come in lower case, as the relay does with
// `ascii_lower`.
bool is_hop_by_hop(std::string_view n) {
    for (std::string_view h : {"te", "host", "upgrade", "trailers", "connection", "keep-alive", "transfer-encoding",
                               "proxy-authenticate", "proxy-authorization"})
        if (n == h) return true;
    return false;
}

bool is_dropped_request_header(std::string_view n) {
    return is_hop_by_hop(n) || n == "content-length" || n == "authorization" || n == kVersionHeader || n == "expect";
}

// Starts at the preferred route and wraps around: preferred 1 of 3 gives 1, 2, 0. A preferred
// index beyond the end is wrapped as well.
std::vector<std::size_t> route_order(std::size_t preferred, std::size_t count) {
    std::vector<std::size_t> out;
    // Guards the modulo below against division by zero.
    if (count == 0) return out;
    std::size_t start = preferred % count;
    for (std::size_t i = 0; i < count; ++i) out.push_back((start + i) % count);
    return out;
}

// Strips the slashes ending `base`, but adds none: `path` has to bring its own leading "/".
std::string join_upstream_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

std::string status_json(std::optional<std::string_view> route) {
    if (!route) return R"({"verbonden":false,"route":null})";
    return R"({"verbonden":true,"route":")" + std::string(*route) + R"("})";
}

}  // namespace morquel::proxy
