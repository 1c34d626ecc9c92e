// Address normalising, the https test and the route list, each as a table.
#include <gtest/gtest.h>

#include "lib/connection/routes.hpp"
#include "lib/connection/server_address.hpp"

using namespace morquel;

namespace {

TEST(ServerAddress, Normalise) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  https://dorv.local//  ", "https://dorv.local:8443"},
        {"https://dorv.local", "https://dorv.local:8443"},
        {"https://dorv.local/pad/sub///", "https://dorv.local:8443/pad/sub"},
        {"https://dorv.local/", "https://dorv.local:8443"},
        {"https://dorv.local:9443//", "https://dorv.local:9443"},
        {"https://dorv.local:9443/pad/", "https://dorv.local:9443/pad"},
        {"https://[fe80::1]", "https://[fe80::1]"},
        {"https://[fe80::1]/pad/", "https://[fe80::1]/pad"},
        {"https://10.0.0.5", "https://10.0.0.5:8443"},
        {"dorv.local/", "dorv.local"},
        {"http://dorv.local/", "http://dorv.local"},
        {"HTTPS://dorv.local/", "HTTPS://dorv.local"},
        {" https:// ", "https:"},  // trimmed, slashes gone, too short for a host
        {"https://", "https:"},
        {"https://a", "https://a:8443"},
        {"", ""},
        {"\t\n", ""},
    };
    // The quotes around the input make blanks visible in a failure.
    for (const auto& c : cases) EXPECT_EQ(normalise_server_address(c.in), c.out) << "'" << c.in << "'";
}

TEST(ServerAddress, IsHttpsUrl) {
    struct Case {
        std::string in;
        bool https;
    } cases[] = {
        {"https://a", true},
        {"  HTTPS://relay.example/  ", true},
        {"HtTpS://x", true},
        {"https://", true},
        {"http://relay.example", false},
        {"relay.example", false},
        {"", false},
        {" https:/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_https_url(c.in), c.https) << "'" << c.in << "'";
}

TEST(ServerAddress, RouteList) {
    using R = std::vector<Route>;
    const std::string base = "https://dorv.local:8443";
    struct Case {
        const char* name;
        // No value and a value of only blanks give the same list.
        std::optional<std::string> relay;
        std::string base_url;
        R want;
    } cases[] = {
        {"no relay", std::nullopt, base, R{{"LAN", base}}},
        {"blank relay", std::string("   "), base, R{{"LAN", base}}},
        {"relay added as typed, trimmed", std::string("  https://relay.example/x/ "), base,
         R{{"LAN", base}, {"relay", "https://relay.example/x/"}}},
        {"upper-case scheme with slash", std::string("HTTPS://Relay.Example/"), base,
         R{{"LAN", base}, {"relay", "HTTPS://Relay.Example/"}}},
        {"http relay left out", std::string("http://relay.example"), base, R{{"LAN", base}}},
        {"relay equal to base after normalising", std::string(" https://DORV.local/ "), base, R{{"relay", base}}},
        {"relay equal ignoring case", std::string("https://dorv.local:8443"), "HTTPS://Dorv.Local:8443",
         R{{"relay", "HTTPS://Dorv.Local:8443"}}},
        {"base kept as stored", std::nullopt, "https://dorv.local/", R{{"LAN", "https://dorv.local/"}}},
        {"empty base", std::nullopt, "", R{{"LAN", ""}}},
    };
    for (const auto& c : cases) {
        // A new config per case, so no relay carries over from the previous one.
        ClientConfig config;
        config.base_url = c.base_url;
        config.relay_url = c.relay;
        EXPECT_EQ(build_route_list(config), c.want) << c.name;
    }
}

}  // namespace
