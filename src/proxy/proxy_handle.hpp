#pragma once
// The running loopback proxy in the application state's proxy slot. Dropping
// the handle stops the proxy; that never blocks, so it may happen under the
// slot lock or on one of the proxy's own threads.
#include <memory>
#include <string>

namespace morquel {

namespace proxy {
class RunningProxy;
}

struct ProxyHandle {
    std::string address;  // "127.0.0.1:<port>"
    std::string token;    // 32 hex characters; never logged
    std::shared_ptr<proxy::RunningProxy> running;

    ProxyHandle() = default;
    ProxyHandle(std::string a, std::string t, std::shared_ptr<proxy::RunningProxy> r)
        : address(std::move(a)), token(std::move(t)), running(std::move(r)) {}
    ProxyHandle(ProxyHandle&&) = default;
    ProxyHandle& operator=(ProxyHandle&&) = default;
    ProxyHandle(const ProxyHandle&) = delete;
    ProxyHandle& operator=(const ProxyHandle&) = delete;

    std::string base() const { return "http://" + address + "/p/" + token; }
};

}  // namespace morquel
