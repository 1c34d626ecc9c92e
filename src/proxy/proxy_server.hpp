#pragma once
// The loopback proxy server itself: a listener on 127.0.0.1 with its own I/O
// threads that forwards the web interface's requests to the Dorv. It knows
// nothing of config.json or the keychain; its caller hands it the routes, the
// CA and the device token.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/threads.hpp"
#include "lib/connection/tls_settings.hpp"

namespace morquel::proxy {

struct ProxyRoute {
    std::string name;  // "LAN" or "relay"
    std::string url;
};

// The outcome of reading the device token from the keychain.
struct TokenRead {
    std::optional<std::string> token;  // read
    std::optional<std::string> error;  // the keychain could not be asked (locked, no service)
    bool locked = false;               // with `error`: the keychain said it is locked
    bool pending = false;              // with `error`: not asked yet; the first request asks at once
    // Neither: the keychain holds no token at all.
};

struct ProxyTimings {
    std::chrono::milliseconds connect{tls::kProxyConnectLimit};  // per connection to the Dorv
    std::chrono::milliseconds safe_request{15000};               // safe, non-streaming: until the answer's head
    std::chrono::milliseconds status_probe{4000};                // each "/health" probe
    std::chrono::milliseconds reset_every{30000};                // back to the first route
    std::chrono::milliseconds token_retry{2000};                 // between two keychain re-reads
    std::chrono::milliseconds token_wait{1500};                  // a request waits this long for a re-read
    // A page connection that holds a descriptor without using it: the head of
    // a request must be in this long after its first byte (or after the
    // connection was made), and a kept connection may wait this long for its
    // next request. Neither limits a request that is being answered.
    std::chrono::milliseconds request_head{10000};
    std::chrono::milliseconds keep_alive_idle{30000};
    // Each write to the page must be done this long after it began: a page
    // that stops reading (or a program that sends requests and never reads
    // the answers) holds no connection for good. Each write is one answer's
    // head or a piece of at most 256 KiB, so a page that reads at all keeps
    // its download or event stream.
    std::chrono::milliseconds page_write{30000};
};

struct ProxyConfig {
    std::vector<ProxyRoute> routes;
    std::string ca_pem;
    TokenRead token;
    // Asked again (on a thread of its own, never an I/O thread) while the token
    // could not be read, so an unlocked keyring is picked up without a restart.
    std::function<TokenRead()> reread_token;
    ProxyTimings timings;
    unsigned threads = 2;
    // Open page connections at most, so no local program can take every
    // descriptor of the app (each connection holds one, and one more to the
    // Dorv). The page itself needs a handful. Of these, at most
    // `max_unproven_connections` may not yet have shown the secret path in a
    // request; past either limit the oldest such connection is closed for
    // the newcomer, and only when every open one showed it is the newcomer
    // closed.
    std::size_t max_connections = 256;
    std::size_t max_unproven_connections = 64;
    // For the warnings another program can bring about (written once a minute
    // at most); the steady clock when not set.
    std::function<std::chrono::steady_clock::time_point()> warn_clock;
    ThreadStarter start_thread = morquel::start_thread;
};

struct ProxyState;

// A running proxy. Destroying it stops the proxy without waiting: the listener,
// the reset timer and every open connection (and its upstream request) are
// closed on the proxy's own threads, which then end.
class RunningProxy {
public:
    explicit RunningProxy(std::shared_ptr<ProxyState> state);
    ~RunningProxy();
    RunningProxy(const RunningProxy&) = delete;
    RunningProxy& operator=(const RunningProxy&) = delete;

    const std::string& address() const;  // "127.0.0.1:<port>"
    const std::string& token() const;    // 32 lowercase hex
    std::size_t preferred_route() const;
    void set_preferred_route(std::size_t index);

private:
    std::shared_ptr<ProxyState> state_;
};

// Binds, listens and starts the threads. Errors are the Dutch texts of the
// start (no route, no certificate, client, random source, bind).
Result<std::unique_ptr<RunningProxy>> start_proxy_server(ProxyConfig config);

// 32 lowercase hex characters from 16 bytes of the system's random source.
Result<std::string> random_path_token();

}  // namespace morquel::proxy
