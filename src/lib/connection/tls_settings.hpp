#pragma once
// TLS settings every client to the Dorv shares: the time limits of the three
// client set-ups and the "trust only the paired CA" set-up of an OpenSSL
// context (for the proxy's upstream connections, which run on Boost.Beast:
// pass `ssl::context::native_handle()` and the stream's `native_handle()`).
#include <openssl/ssl.h>

#include <chrono>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel::tls {

// First contact (pairing's certificate fetch): each whole request.
inline constexpr std::chrono::seconds kFirstContactRequestLimit{30};
// Pinned client (pairing's claim, synchronisation): each whole request, and
// its own connect limit so a LAN address that drops packets falls through to
// the relay long before the request limit.
inline constexpr std::chrono::seconds kPinnedRequestLimit{300};
inline constexpr std::chrono::seconds kPinnedConnectLimit{10};
// The local proxy's upstream: connect only; the proxy sets per-request limits.
inline constexpr std::chrono::seconds kProxyConnectLimit{3};

// Makes the certificates of `ca_pem` (one or more) the context's only trusted
// roots (no system store, no default paths) and turns peer verification on.
// Fails, trusting nothing, unless `ca_certificates` accepts the whole text.
Status trust_only_ca(SSL_CTX* ctx, std::string_view ca_pem);

// Sets SNI (for names) and host-name or IP verification on one connection.
Status verify_peer_name(SSL* ssl, std::string_view host);

}  // namespace morquel::tls
