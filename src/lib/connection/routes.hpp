#pragma once
// The ways to the paired Dorv, in order of preference: "LAN" (the stored server
// address) first, "relay" second. Consumers keep their own index of the route
// that last worked and start from it.
#include <string>
#include <vector>

#include "lib/connection/client_config.hpp"

namespace morquel {

inline constexpr const char* kLanRoute = "LAN";
inline constexpr const char* kRelayRoute = "relay";

struct Route {
    std::string name;
    std::string url;
    bool operator==(const Route&) const = default;
};

// A relay equal to base_url (after normalising the relay, ignoring case) gives
// the single route ("relay", base_url). A relay that is not https is logged
// and left out. base_url itself is taken as stored; callers test it.
std::vector<Route> build_route_list(const ClientConfig& config);

}  // namespace morquel
