/*
 * Turns an https address into an open TLS connection whose certificate has been checked against
 * one CA and the host's name. The address is first split into the parts that connecting and
 * requesting need, and a client context is built that trusts the given CA and keeps sessions for
 * resuming. The connecting coroutine then looks up the host, tries its endpoints in turn and does
 * the handshake on the caller's stream, with one deadline over all attempts. Expected failures
 * come back as values with a Dutch text.
 */
#include "proxy/upstream.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/connection/tls_settings.hpp"
#include "proxy/proxy_rules.hpp"
#include "proxy/tls_sessions.hpp"

namespace morquel::proxy {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

Result<UpstreamUrl> parse_upstream_url(std::string_view url) {
    if (ascii_lower(url.substr(0, 8)) != "https://") return Error("upstream-adres is niet https: " + std::string(url));
    auto rest = url.substr(8);
    auto end = rest.find_first_of("/?#");
    UpstreamUrl out;
    out.authority = std::string(rest.substr(0, end));
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    // The target starts with a slash in every case: an empty tail becomes / and ?a=1 becomes
    // /?a=1.
    out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
    std::string_view auth = out.authority;
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    if (!auth.empty() && auth.front() == '[') {
        auto close = auth.find(']');
        if (close == std::string_view::npos) return Error("ongeldig upstream-adres: " + std::string(url));
        out.host = std::string(auth.substr(1, close - 1));
        auto after = auth.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Error("ongeldig upstream-adres: " + std::string(url));
            out.port = std::string(after.substr(1));
        }
    } else {
        auto colon = auth.rfind(':');
        out.host = std::string(auth.substr(0, colon));
        if (colon != std::string_view::npos) out.port = std::string(auth.substr(colon + 1));
    }
    // A trailing colon, as in "host:", leaves the port empty too and gets the default.
    if (out.port.empty()) out.port = "443";
    if (out.host.empty()) return Error("ongeldig upstream-adres: " + std::string(url));
    // Digits only, because connect_upstream hands the port to std::stoul when the host is an
    // address literal; a service name such as "https" is refused here.
    for (char c : out.port)
        if (c < '0' || c > '9') return Error("ongeldig upstream-adres: " + std::string(url));
    return out;
}

Result<std::shared_ptr<asio::ssl::context>> make_pinned_tls_context(std::string_view ca_pem) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (auto s = tls::trust_only_ca(ctx->native_handle(), ca_pem); !s)
        return std::move(s).error().context("CA-certificaat niet bruikbaar");
    // Has to happen before the context's first connection, or the sessions of that connection
    // would not be kept.
    keep_tls_sessions(ctx->native_handle());
    return ctx;
}

namespace {

// The verify result goes first, since it names the certificate problem where the handshake's own
// error only says that verification failed.
std::string verify_text(TlsStream& stream, const boost::system::error_code& ec) {
    long v = SSL_get_verify_result(stream.native_handle());
    if (v != X509_V_OK) return std::string("certificaat niet vertrouwd: ") + X509_verify_cert_error_string(v);
    return "TLS-handdruk: " + ec.message();
}

}  // namespace

// Returns nothing on success. The stream and url are held by reference, so both must outlive the
// coroutine. Cancelling is polled before each endpoint and once after connecting, so a cancel
// during a connect attempt shows only when that attempt ends; an empty function never cancels.
asio::awaitable<std::optional<ConnectFailure>> connect_upstream(TlsStream& stream, const UpstreamUrl& url,
                                                                std::chrono::steady_clock::duration limit,
                                                                std::function<bool()> cancelled) {
    auto stop = [&] { return cancelled && cancelled(); };
    // The clock starts before the lookup: with a limit of 5 s and a lookup of 2 s, the connects
    // and the handshake share the remaining 3 s.
    auto deadline = std::chrono::steady_clock::now() + limit;
    boost::system::error_code ec;
    auto& lowest = beast::get_lowest_layer(stream);

    std::vector<tcp::endpoint> endpoints;
    // Kept apart from ec, because a host that is no address literal is not an error but the sign
    // to use the resolver.
    boost::system::error_code parse_ec;
    auto addr = asio::ip::make_address(url.host, parse_ec);
    if (!parse_ec) {
        endpoints.emplace_back(addr, static_cast<unsigned short>(std::stoul(url.port)));
    } else {
        tcp::resolver resolver(co_await asio::this_coro::executor);
        auto results =
            co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ConnectFailure{"adres opzoeken (" + url.host + "): " + ec.message()};
        for (const auto& r : results) endpoints.push_back(r.endpoint());
    }

    // Each endpoint on a socket of our own making, so it is close-on-exec from
    // the start (asio's own open is not).
    boost::system::error_code last = asio::error::host_not_found;
    bool connected = false;
    for (const auto& ep : endpoints) {
        if (stop()) co_return ConnectFailure{"afgebroken"};
        if (std::chrono::steady_clock::now() >= deadline) {
            last = beast::error::timeout;
            break;
        }
        int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            last = boost::system::error_code(errno, boost::system::system_category());
            continue;
        }
        boost::system::error_code aec;
        // The socket of an earlier failed attempt may still be open, and assign refuses an open
        // socket.
        lowest.socket().close(aec);
        lowest.socket().assign(ep.protocol(), fd, aec);
        // After a failed assign the descriptor is still ours to close; after a successful one the
        // socket owns it.
        if (aec) {
            ::close(fd);
            last = aec;
            continue;
        }
        lowest.expires_at(deadline);
        co_await lowest.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            connected = true;
            break;
        }
        last = ec;
    }
    // An empty endpoint list ends here too, with the host_not_found that last started with.
    if (!connected) {
        if (last == beast::error::timeout)
            co_return ConnectFailure{
                "verbinden met " + url.authority + ": time-out na " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) + " ms"};
        co_return ConnectFailure{"verbinden met " + url.authority + ": " + last.message()};
    }
    if (stop()) co_return ConnectFailure{"afgebroken"};
    // A failure here is ignored: the connection works without the option, and the handshake
    // overwrites ec.
    lowest.socket().set_option(tcp::no_delay(true), ec);

    // The name must be set before the handshake, which is when the certificate is checked against
    // it.
    if (auto s = tls::verify_peer_name(stream.native_handle(), url.host); !s)
        co_return ConnectFailure{"TLS: host-naam instellen: " + s.error().full()};
    // The key carries the port as well, so two servers on one host do not share sessions.
    resume_tls_session(stream.native_handle(), url.host + ":" + url.port);

    lowest.expires_at(deadline);
    co_await stream.async_handshake(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (ec == beast::error::timeout) co_return ConnectFailure{"TLS-handdruk: time-out"};
        co_return ConnectFailure{verify_text(stream, ec)};
    }
    // Without this the connect deadline would stay armed and time out later reads and writes on
    // the stream.
    lowest.expires_never();
    co_return std::nullopt;
}

}  // namespace morquel::proxy
