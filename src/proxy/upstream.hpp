#pragma once
// The proxy's way to the Dorv: TLS that trusts only the paired CA, with SNI and
// host-name checks, on close-on-exec sockets, within a connect limit.
#include <utility>  // asio's coroutine support needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "proxy/tls_stream.hpp"

namespace morquel::proxy {

// An https URL taken apart for a connection.
struct UpstreamUrl {
    std::string host;       // without IPv6 brackets
    std::string port;       // "443" when the URL names none
    std::string authority;  // for the Host header, as written in the URL
    std::string target;     // path and query, at least "/"
};
Result<UpstreamUrl> parse_upstream_url(std::string_view url);

// A client TLS context whose only root is the given CA (the system's roots are
// never loaded). The error names what was wrong with the PEM.
Result<std::shared_ptr<boost::asio::ssl::context>> make_pinned_tls_context(std::string_view ca_pem);

// Why a connection could not be made (kept apart from failures after it was made:
// only these allow an unsafe request to try the next route).
struct ConnectFailure {
    std::string text;
};

// Resolves, connects (close-on-exec socket, no Nagle) and completes the TLS
// handshake with SNI and host-name verification, all within `limit`.
// `cancelled` is asked between steps (a closed socket alone does not stop a
// name lookup or the next address).
boost::asio::awaitable<std::optional<ConnectFailure>> connect_upstream(TlsStream& stream, const UpstreamUrl& url,
                                                                       std::chrono::steady_clock::duration limit,
                                                                       std::function<bool()> cancelled = {});

}  // namespace morquel::proxy
