#include "support/child_proxy.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "proxy/proxy_server.hpp"

namespace morquel::test {

DorvEndpoints endpoints_of(const StandInDorv& dorv) {
    return {dorv.lan_url(), dorv.relay_url(), dorv.ca_pem(), dorv.token()};
}

std::string start_child_proxy(const DorvEndpoints& dorv) {
    proxy::ProxyConfig cfg;
    cfg.routes = {{"LAN", dorv.lan}, {"relay", dorv.relay}};
    cfg.ca_pem = dorv.ca_pem;
    cfg.token = {dorv.token, std::nullopt};
    auto p = proxy::start_proxy_server(std::move(cfg));
    if (!p) std::_Exit(3);
    // Static, so the proxy outlives this call; a second call destroys the one kept before.
    static std::unique_ptr<proxy::RunningProxy> kept;
    kept = std::move(*p);
    return "http://" + kept->address() + "/p/" + kept->token();
}

}  // namespace morquel::test
