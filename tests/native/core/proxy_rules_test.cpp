// The proxy's request rules as tables: prefix and token, origins, declared
// size, bearer tokens, dropped headers, route order and upstream URLs.
#include <gtest/gtest.h>

#include <set>

#include "proxy/proxy_rules.hpp"
#include "proxy/proxy_server.hpp"
#include "proxy/upstream.hpp"

namespace morquel::proxy {
namespace {

// Feeds literal strings and counts straight to the proxy's rule functions, with no server started
// and no request sent. Most tests walk a local table that pairs an input with the exact result
// wanted, where an empty optional stands for a refusal. The two constants here are the only state
// the tests share and nothing changes them, so the tests can run in any order.
const std::string kTok = "0123456789abcdef0123456789abcdef";
const std::string kPrefix = "/p/" + kTok;

// The result must start with a slash whatever follows the prefix: nothing gives "/", and "?x=1"
// gives "/?x=1". A scheme and host before the prefix are cut off too. The rest passes through
// untouched, so "%20", a double slash and a bare "?" survive.
TEST(ProxyRules, TargetUnderThePrefix) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {kPrefix, "/"},
        {kPrefix + "?x=1", "/?x=1"},
        {kPrefix + "/", "/"},
        {kPrefix + "/api/v1/me", "/api/v1/me"},
        {kPrefix + "/api/v1/zoek?q=a%20b&n=2", "/api/v1/zoek?q=a%20b&n=2"},
        {kPrefix + "/a//b/", "/a//b/"},
        {kPrefix + "/api?", "/api?"},
        {"http://127.0.0.1:5000" + kPrefix + "/api/v1/me?x", "/api/v1/me?x"},
        {kPrefix + "x", std::nullopt},                        // another character right after the token
        {kPrefix + "0/api", std::nullopt},                    // a longer token
        {"/p/" + kTok.substr(0, 31) + "/api", std::nullopt},  // one character short
        {"/p/" + kTok.substr(0, 31) + "e", std::nullopt},     // one wrong character, last place
        {"/p/1" + kTok.substr(1), std::nullopt},              // one wrong character, first place
        {"/p/" + ascii_lower("0123456789ABCDEF0123456789ABCDEF"), "/"},
        {"/p/0123456789ABCDEF0123456789ABCDEF", std::nullopt},  // case matters
        {"/", std::nullopt},
        {"", std::nullopt},
        {"*", std::nullopt},
        {"/api/v1/me", std::nullopt},
        {"/P/" + kTok, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rebuild_target(c.in, kPrefix), c.out) << c.in;
}

TEST(ProxyRules, ConstantTimePrefixComparesEveryByte) {
    EXPECT_TRUE(starts_with_constant_time(kPrefix + "/x", kPrefix));
    EXPECT_TRUE(starts_with_constant_time(kPrefix, kPrefix));
    // These ten characters all match the 35-character prefix, so only the length check can make
    // this fail.
    EXPECT_FALSE(starts_with_constant_time(kPrefix.substr(0, 10), kPrefix));
    EXPECT_FALSE(starts_with_constant_time("", kPrefix));
    // A path whose missing bytes would be zero still fails.
    EXPECT_FALSE(starts_with_constant_time(std::string("ab"), std::string("ab\0", 3)));
}

TEST(ProxyRules, OnlyTheWebviewsOwnOriginsAreAllowed) {
    struct Case {
        std::optional<std::string> origin;
        bool allowed;
    } cases[] = {
        {"morquel://app", true},
        {"http://morquel.localhost", false},  // a loopback-host form our webview never uses
        {"https://morquel.localhost", false},
        {std::nullopt, false},
        {"", false},
        {"null", false},
        {"morquel://app/", false},
        {"MORQUEL://app", false},
        {"morquel://app ", false},
        {"http://morquel.localhost:80", false},
        {"http://localhost", false},
        {"http://127.0.0.1:8080", false},
        {"https://evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(geen Origin)"));
        // The view points into the table's own string, which outlives the call. A missing Origin
        // is passed as an empty optional and stays distinct from the empty string, though both are
        // refused.
        auto got = allowed_origin(c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt);
        EXPECT_EQ(got.has_value(), c.allowed) << c.origin.value_or("<geen>");
        // An allowed origin must come back exactly as it was sent. The guard keeps the refused
        // rows from dereferencing an empty optional.
        if (got) {
            EXPECT_EQ(*got, *c.origin);
        }
    }
}

// Outer spaces and one leading plus are accepted; a sign alone, a second plus or any other
// character refuses the whole value. Parsing does not apply the body limit: 33554433 is one above
// it and still gives a number.
TEST(ProxyRules, DeclaredContentLength) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> n;
    } cases[] = {
        {"0", 0},
        {"33554432", 33554432},
        {"33554433", 33554433},
        {" 12 ", 12},
        {"+7", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // past 64 bits
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"12, 12", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
        {"\x01"
         "5",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.n) << c.value;
    // 0x2000000 is 33554432, or 32 MiB, the same number as in the table's second row.
    EXPECT_EQ(kBodyLimit, 0x2000000u);
}

TEST(ProxyRules, BearerTokenOfTheRequest) {
    // In the last row the literal is split after \x7f because "b" is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        std::string value;
        std::optional<std::string> token;
    } cases[] = {
        {"Bearer abc", "abc"},
        {"bearer abc", "abc"},
        {"Bearer   abc  ", "abc"},
        {"Bearer ", std::nullopt},
        {"Bearer    ", std::nullopt},
        {"Bearer", std::nullopt},
        {"BEARER abc", std::nullopt},
        {"Basic dXNlcjpwdw==", std::nullopt},
        {"Token abc", std::nullopt},
        {"Bearer a\x7f"
         "b",
         std::nullopt},
    };
    // The scheme matches as "Bearer" or "bearer" only. Spaces around the token are stripped, and a
    // token that is then empty counts as none.
    for (const auto& c : cases) EXPECT_EQ(bearer_token(c.value), c.token) << c.value;
}

TEST(ProxyRules, HeadersThatNeverCrossTheProxy) {
    std::set<std::string> hop = {"te",
                                 "host",
                                 "upgrade",
                                 "trailers",
                                 "connection",
                                 "keep-alive",
                                 "transfer-encoding",
                                 "proxy-authenticate",
                                 "proxy-authorization"};
    // Each hop-by-hop name must also be dropped from requests, so the second rule contains the
    // first.
    for (const auto& h : hop) {
        EXPECT_TRUE(is_hop_by_hop(h)) << h;
        EXPECT_TRUE(is_dropped_request_header(h)) << h;
    }
    // Dropped from requests without being hop-by-hop. Merging the two rules would change the
    // answer for callers that ask only is_hop_by_hop.
    for (const char* h : {"content-length", "authorization", "x-morquel-versie", "expect"}) {
        EXPECT_FALSE(is_hop_by_hop(h)) << h;
        EXPECT_TRUE(is_dropped_request_header(h)) << h;
    }
    for (const char* h : {"accept", "content-type", "cookie", "x-morquel-bestandsnaam", "origin"}) {
        EXPECT_FALSE(is_dropped_request_header(h)) << h;
    }
}

TEST(ProxyRules, RouteOrderAndUpstreamUrl) {
    using V = std::vector<std::size_t>;
    EXPECT_EQ(route_order(0, 0), V{});
    // With no routes the list is empty whatever the preferred index, so clamping to the last route
    // must not compute count minus one here.
    EXPECT_EQ(route_order(5, 0), V{});
    EXPECT_EQ(route_order(0, 1), V{0});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(route_order(0, 2), (V{0, 1}));
    EXPECT_EQ(route_order(1, 2), (V{1, 0}));
    // A preferred index past the end falls back to the last route: 3 of 2 becomes 1, then the
    // others follow in ascending order.
    EXPECT_EQ(route_order(3, 2), (V{1, 0}));
    EXPECT_EQ(route_order(2, 3), (V{2, 0, 1}));

    EXPECT_EQ(join_upstream_url("https://d:8443", "/x"), "https://d:8443/x");
    // All trailing slashes of the base go before the path is added, so exactly one slash joins
    // them. A path in the base, as in the next case, is kept.
    EXPECT_EQ(join_upstream_url("https://d:8443///", "/x?y"), "https://d:8443/x?y");
    EXPECT_EQ(join_upstream_url("https://r.example/dorv/", "/api"), "https://r.example/dorv/api");

    EXPECT_EQ(status_json("LAN"), R"({"verbonden":true,"route":"LAN"})");
    // Without a route the value is a bare null, not a quoted string. The text is compared whole,
    // so key order and spacing count too.
    EXPECT_EQ(status_json(std::nullopt), R"({"verbonden":false,"route":null})");
}

// The scheme matches in any case, while the host keeps its own. A missing port becomes 443 in port
// but is not added to authority. IPv6 brackets leave host and stay in authority, and a target
// without a path gets a slash, so "?q" becomes "/?q".
TEST(ProxyRules, UpstreamUrlsTakenApart) {
    struct Case {
        std::string url, host, port, authority, target;
    } cases[] = {
        {"https://dorv.local:8443/api/v1/me?x=1", "dorv.local", "8443", "dorv.local:8443", "/api/v1/me?x=1"},
        {"HTTPS://Relay.example/dorv/health", "Relay.example", "443", "Relay.example", "/dorv/health"},
        {"https://127.0.0.2:9000", "127.0.0.2", "9000", "127.0.0.2:9000", "/"},
        {"https://[::1]:8443/x", "::1", "8443", "[::1]:8443", "/x"},
        {"https://h?q", "h", "443", "h", "/?q"},
    };
    for (const auto& c : cases) {
        auto u = parse_upstream_url(c.url);
        ASSERT_TRUE(u) << c.url << ": " << u.error().full();
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->authority, c.authority) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
    }
    // In order: not https, no host, a letter in the port, an unclosed bracket, no scheme.
    for (const char* bad : {"http://dorv.local/x", "https://", "https://h:80x/", "https://[::1/x", "dorv"})
        EXPECT_FALSE(parse_upstream_url(bad)) << bad;
}

TEST(ProxyRules, PathTokensAreFreshHex) {
    auto a = random_path_token();
    auto b = random_path_token();
    // Both results can hold a failure, so the test stops here before they are dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    // Lower case matters because the prefix comparison tells "a" from "A".
    for (char c : *a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *a;
}

}  // namespace
}  // namespace morquel::proxy
