#pragma once
// What the listener, the connections and the handle of one proxy share.
// Nothing in here is or holds an I/O object, so it may outlive the proxy's
// I/O contexts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "proxy/admission.hpp"
#include "proxy/body_pool.hpp"
#include "proxy/proxy_server.hpp"

namespace morquel::proxy {

// The shutdown signal: once raised, every registered object is stopped and new
// ones are stopped as they register.
class ShutdownHub {
public:
    // Registers; false when shutdown was already raised (the caller stops itself).
    bool enlist(std::uint64_t& id, const std::shared_ptr<Stoppable>& item);
    void leave(std::uint64_t id);
    void raise();
    // Runs once, after raise() has told every item to stop (set before the
    // first raise). The proxy lets its idle contexts run out only then: a stop
    // posted to a context whose thread had already ended would never run.
    void after_raise(std::function<void()> fn);
    bool raised();

private:
    std::mutex m_;
    bool raised_ = false;
    std::function<void()> after_raise_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::weak_ptr<Stoppable>> items_;
};

// The device token as the proxy knows it, re-read while the keychain refused.
struct TokenBox {
    std::mutex m;
    TokenRead state;
    bool reading = false;
    std::chrono::steady_clock::time_point last_try{};
    std::function<TokenRead()> reread;
};

struct ProxyState {
    ProxyState(std::size_t cap, std::size_t unproven_cap) : book(cap, unproven_cap) {}
    std::vector<ProxyRoute> routes;
    std::string path_token;
    std::string prefix;  // "/p/<token>"
    std::string address;
    std::string port;  // of `address`, for the Host check
    std::shared_ptr<boost::asio::ssl::context> tls;
    ProxyTimings timings;
    ConnectionBook book;
    std::atomic<std::size_t> preferred{0};
    TokenBox token;
    BodyPool bodies;
    ShutdownHub hub;
};

}  // namespace morquel::proxy
