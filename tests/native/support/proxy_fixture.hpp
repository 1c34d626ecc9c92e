#pragma once
// The loopback proxy in front of the suite's stand-in Dorv, for the tests of
// what it lets through and what it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "proxy/proxy_server.hpp"
#include "support/dorv_fixture.hpp"

namespace morquel::test {

class StandInProxySuite : public StandInDorvSuite {
protected:
    // Starts proxy_ with `cfg` on the stand-in's LAN and relay routes, its CA,
    // and its device token unless `token` says otherwise.
    void start(proxy::ProxyConfig cfg = {}, std::optional<proxy::TokenRead> token = std::nullopt) {
        cfg.routes = {{"LAN", dorv_->lan_url()}, {"relay", dorv_->relay_url()}};
        cfg.ca_pem = dorv_->ca_pem();
        cfg.token = token ? *token : proxy::TokenRead{dorv_->token(), std::nullopt};
        auto p = proxy::start_proxy_server(std::move(cfg));
        ASSERT_TRUE(p) << p.error().full();
        proxy_ = std::move(*p);
    }
    std::string port() const { return proxy_->address().substr(proxy_->address().rfind(':') + 1); }
    std::string prefix() const { return "/p/" + proxy_->token(); }
    std::string base() const { return "http://" + proxy_->address() + prefix(); }

    std::unique_ptr<proxy::RunningProxy> proxy_;
};

}  // namespace morquel::test
