#pragma once
// Blocking HTTPS clients on libcurl for the native calls to the Dorv (run them
// on pool threads). Every client sends the app's User-Agent, ignores the
// system's proxy settings and follows no redirect (a redirect would carry the
// bearer token elsewhere). Two set-ups:
//   first contact (pairing's certificate fetch): no certificate check at all;
//   pinned (pairing's claim, synchronisation): trusts only the given CA,
//   host names verified.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel {

struct HttpHeader {
    std::string name, value;
};

// What a request takes of an answer's body unless it says otherwise: the Dorv's
// JSON answers (pairing's included) are a few KiB.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{1} << 20;

// Ends a request that moves fewer than `bytes_per_second` for `period`.
struct LowSpeedLimit {
    long bytes_per_second = 0;
    std::chrono::seconds period{0};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // Replaces the client's whole-request limit for this request (0: none).
    std::optional<std::chrono::milliseconds> timeout;
    // The most body bytes taken from the answer; a longer (or longer announced)
    // body ends the request with a TransportError whose `too_large` is set.
    std::size_t max_body = kDefaultMaxBody;
    // Ends a stalled transfer (an upload whose peer stopped reading).
    std::optional<LowSpeedLimit> low_speed;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in order
    std::string body;
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Carried by every failed request; callers tell the cases apart by these, not
// by the text (which is libcurl's own message).
struct TransportError : ErrorKind {
    int curl_code = 0;
    bool timeout = false;        // the request or connect limit ran out
    bool connect = false;        // no connection came about (refused, unreachable)
    bool resolve = false;        // the host name did not resolve
    bool tls = false;            // TLS handshake or certificate failure
    bool name_mismatch = false;  // the certificate is valid but not for this host
    bool too_large = false;      // the answer's body passed the request's `max_body`
    bool established = false;    // the connection (TLS included) had come about
};

// "het antwoord is groter dan 1 MiB en is afgebroken" for a cap of 1 MiB.
std::string body_too_large_text(std::size_t max_body);

// The settings a client is built from.
struct ClientBuilder {
    std::string user_agent;
    bool system_proxy = true;
    bool builtin_roots = true;
    std::vector<std::string> root_pems;  // extra trusted roots
    bool verify_certificates = true;
    std::optional<std::chrono::milliseconds> request_timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
};

// All three set-ups call this first.
void set_client_user_agent(ClientBuilder& builder);

class HttpsClient {
public:
    Result<HttpResponse> send(const HttpRequest& request) const;
    struct State;

private:
    friend Result<HttpsClient> build_client(const ClientBuilder&);
    std::shared_ptr<const State> state_;
};

Result<HttpsClient> build_client(const ClientBuilder& builder);
// Trusts only `ca_pem`; 300 s per request, 10 s to connect. "gepinde client bouwen: ...".
Result<HttpsClient> build_pinned_client(std::string_view ca_pem);
// Accepts any certificate for any host; 30 s per request. "TOFU-client bouwen: ...".
Result<HttpsClient> build_first_contact_client();

}  // namespace morquel
