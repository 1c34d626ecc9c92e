/*
 * Turns the stored pairing settings into an ordered list of addresses to try, always with at least
 * one entry. A relay of only white space counts as none.
 */
#include "lib/connection/routes.hpp"

#include "lib/base/ascii.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/server_address.hpp"

namespace morquel {

std::vector<Route> build_route_list(const ClientConfig& config) {
    std::optional<std::string> relay;
    if (config.relay_url) {
        auto trimmed = trim_white_space(*config.relay_url);
        if (!trimmed.empty()) relay = std::string(trimmed);
    }
    // A relay stored without a port also matches a base_url that ends in the default port.
    if (relay && ascii_iequals(normalise_server_address(*relay), config.base_url))
        return {Route{kRelayRoute, config.base_url}};

    std::vector<Route> routes{Route{kLanRoute, config.base_url}};
    if (relay) {
        if (is_https_url(*relay)) {
            // Added as trimmed, without a default port.
            routes.push_back(Route{kRelayRoute, *relay});
        } else {
            log::warn("morquel_client::routes", "relay-URL overgeslagen (niet https): " + *relay);
        }
    }
    return routes;
}

}  // namespace morquel
