#pragma once
// What the three parts of a page connection share: the connection itself, one
// exchange with the Dorv, and the functions each part gives the others. The
// page side's request loop is proxy_connection.cpp, the forwarding of one
// request with its retry proxy_forward.cpp, the relay of an answer (or an
// event stream) proxy_relay.cpp. Only these three include this header.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "proxy/proxy_state.hpp"
#include "proxy/upstream.hpp"

namespace morquel::proxy::conn {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;  // cookies and long tickets pass
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kRelayChunk = 64 * 1024;
// A large body of declared length leaves in pieces of up to this much.
constexpr std::size_t kRelayLarge = 256 * 1024;
// From this size the body of an unsafe request goes on while it arrives; a
// smaller one leaves with its head in one write.
constexpr std::uint64_t kFeedFrom = 256 * 1024;
// Below the usual keep-alive time of HTTP servers (5 s), so the Dorv has not
// closed a kept connection just as we reuse it.
constexpr auto kIdleReuse = std::chrono::seconds(4);

// The answers to a request that needs the stored token while the keyring
// cannot give it. "reden" lets the interface name the keyring, not the Dorv.
constexpr const char* kTokenLockedDetail =
    R"({"detail":"Morquel kan het apparaat-token niet uit de sleutelbos lezen: de sleutelbos is vergrendeld. )"
    R"(Ontgrendel de sleutelbos en probeer het opnieuw; de koppeling met de Dorv blijft bewaard.",)"
    R"("reden":"sleutelbos_vergrendeld"})";
constexpr const char* kTokenUnreachableDetail =
    R"({"detail":"Morquel kan het apparaat-token niet uit de sleutelbos lezen: de sleutelbos-dienst van deze )"
    R"(computer antwoordt niet. Log opnieuw in of start de computer opnieuw en probeer het dan nog eens; de )"
    R"(koppeling met de Dorv blijft bewaard.","reden":"sleutelbos_onbereikbaar"})";

inline auto ec_awaitable(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }
inline std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
inline beast::string_view bv(std::string_view s) { return {s.data(), s.size()}; }

// The methods the page uses; anything else (TRACE, CONNECT, WebDAV's) is
// never sent on with the token.
inline bool forwarded_method(http::verb v) {
    switch (v) {
        case http::verb::get:
        case http::verb::head:
        case http::verb::post:
        case http::verb::put:
        case http::verb::delete_:
        case http::verb::patch:
        case http::verb::options: return true;
        default: return false;
    }
}
inline constexpr std::string_view kForwardedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

inline bool safe_method(http::verb v) {
    return v == http::verb::get || v == http::verb::head || v == http::verb::options;
}

// A page that closes within this time of sending a request has its upstream
// request cut when the time is up; a request answered sooner never needs a
// wait on the page's side.
constexpr auto kWatchAfter = std::chrono::milliseconds(20);

// The connection as shutdown sees it: its socket and the upstream it waits on.
struct Conn : Stoppable, std::enable_shared_from_this<Conn> {
    // First member, so it goes last: the I/O context outlives the socket even
    // when shutdown held the final reference.
    std::shared_ptr<void> io_home;
    tcp::socket sock;
    std::shared_ptr<ProxyState> st;
    TlsStream* upstream = nullptr;  // while a request is forwarded
    // The upstream connection of the last answer, kept for the next safe
    // request of this page connection (a TLS handshake per small GET would
    // cost more than the request itself).
    struct Idle {
        std::unique_ptr<TlsStream> stream;
        std::size_t route = 0;
        Clock::time_point since;
    };
    std::optional<Idle> idle;
    // The buffers of the last exchange, for the next one: freeing a 64 KiB
    // block per request lets the allocator hand its pages back to the system
    // (a madvise and a TLB flush on every core), to fault them in again for
    // the next request.
    beast::flat_buffer spare_head;
    std::unique_ptr<char[]> spare_relay;
    std::size_t spare_relay_size = 0;
    // One timer for the times of a request: when the page's side starts being
    // watched, and until when a safe request waits for the Dorv's head. It is
    // re-armed only when it fires or must fire earlier, so a run of quick
    // requests costs no timer call each (arming and cancelling per request
    // was a measurable part of what the proxy adds to a small GET).
    asio::steady_timer guard;
    std::uint64_t guard_gen = 0;  // of the wait in flight; older ones were cancelled
    bool guard_armed = false;
    std::optional<Clock::time_point> watch_due;  // watch the page's side from then
    std::optional<Clock::time_point> head_due;   // the Dorv's head by then, else the upstream closes
    bool head_late = false;                      // it closed for that
    // Until when the page may take to start or finish sending a request head;
    // past it the page's socket closes (a descriptor held without a request).
    std::optional<Clock::time_point> read_due;
    bool read_late = false;  // it closed for that
    // Until when the write to the page in progress must be done; past it the
    // connection closes (a page, or another program, that does not read).
    std::optional<Clock::time_point> write_due;
    bool write_late = false;       // it closed for that
    std::uint64_t request_no = 0;  // the request being forwarded
    bool forwarding = false;
    bool watching = false;      // a wait on the page's side is in flight
    bool stopping = false;      // the proxy shuts down
    bool client_gone = false;   // the page closed its side mid-request
    bool head_request = false;  // the request being answered is a HEAD
    std::uint64_t hub_id = 0;
    std::uint64_t book_id = 0;
    bool proven = false;  // a request showed the secret (the book knows it)

    bool abandoned() const { return stopping || client_gone; }

    Conn(std::shared_ptr<void> home, tcp::socket s, std::shared_ptr<ProxyState> state)
        : io_home(std::move(home)), sock(std::move(s)), st(std::move(state)), guard(sock.get_executor()) {}

    void close_upstream() {
        if (!upstream) return;
        error_code ec;
        beast::get_lowest_layer(*upstream).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*upstream).socket().close(ec);
    }
    void close_now() {
        stopping = true;
        error_code ec;
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
        close_upstream();
        if (idle) beast::get_lowest_layer(*idle->stream).socket().close(ec);
        guard.cancel();
    }
    void stop() override {
        asio::post(sock.get_executor(), [self = shared_from_this()] { self->close_now(); });
    }
    // On the connection's own thread, after whatever it had to do first: the
    // page's request may have come (or been looked at) since the eviction
    // was decided.
    void evict() override {
        asio::post(sock.get_executor(), [self = shared_from_this()] {
            if (self->proven || self->stopping) return;
            if (bytes_waiting(self->sock.native_handle()) && self->st->book.rebook(self->book_id)) return;
            self->close_now();
        });
    }
};

// One exchange with the Dorv whose head has arrived.
struct Exchange {
    std::unique_ptr<TlsStream> stream;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    bool complete = false;  // the whole answer was relayed
};

enum class Failure { None, Connect, Timeout, AfterConnect, BadHead, BodyRead };

struct AttemptResult {
    std::unique_ptr<Exchange> ex;
    Failure failure = Failure::None;
    std::string text;
};

using OutRequest = http::request<http::span_body<const char>>;

// Moves up to `want` bytes that a read left in `held` (behind a head) to `into`.
inline std::size_t take_held(beast::flat_buffer& held, char* into, std::size_t want) {
    std::size_t n = std::min(held.size(), want);
    if (n) std::memcpy(into, held.data().data(), n);
    held.consume(n);
    return n;
}

// The body of a large unsafe request, passed on to the Dorv while it still
// arrives from the page: the Dorv's reading then overlaps the page's sending
// instead of following it. Such a request is sent once at most (a failure
// after connecting is not retried), so nothing of it needs keeping.
struct BodyFeed {
    tcp::socket& page;
    beast::flat_buffer& behind_head;  // what came with the head
    std::uint64_t left;               // bytes still to come from the page
    std::size_t room;                 // of `piece`: up to 1 MiB
    std::unique_ptr<char[]> piece;
    std::function<void()> on_read_all;
    error_code page_ec;
    BodyFeed(tcp::socket& p, beast::flat_buffer& b, std::uint64_t length)
        : page(p),
          behind_head(b),
          left(length),
          room(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20))),
          piece(new char[room]) {}
};

// The proxy's own answers (proxy_connection.cpp).
void add_cors_headers(http::fields& h, const std::optional<std::string>& origin);
http::response<http::string_body> text_response(unsigned status, std::string body, unsigned version,
                                                const char* type = "text/plain; charset=utf-8");
http::response<http::string_body> json_response(unsigned status, std::string body, unsigned version);
asio::awaitable<bool> send(Conn& c, http::response<http::string_body> res, bool keep);

// Forwarding (proxy_forward.cpp).
void start_watch(Conn& c);
void arm_guard(Conn& c);

// For as long as it lives, a write to the page is in progress: it must be done
// within the write limit, else the connection closes.
struct PageWrite {
    Conn& c;
    explicit PageWrite(Conn& conn) : c(conn) {
        c.write_due = Clock::now() + std::chrono::duration_cast<Clock::duration>(c.st->timings.page_write);
        arm_guard(c);
    }
    ~PageWrite() { c.write_due.reset(); }
    PageWrite(const PageWrite&) = delete;
    PageWrite& operator=(const PageWrite&) = delete;
};
asio::awaitable<bool> drain_feed(BodyFeed& f);
asio::awaitable<AttemptResult> exchange(Conn& c, const UpstreamUrl& url, OutRequest& req, bool head_only,
                                        std::optional<Clock::time_point> head_deadline,
                                        std::optional<std::size_t> reuse_route = std::nullopt,
                                        BodyFeed* feed = nullptr);
asio::awaitable<std::optional<std::size_t>> probe_routes(Conn& c);

// Relaying (proxy_relay.cpp).
asio::awaitable<bool> relay_answer(Conn& c, Exchange& ex, const http::request_header<>& req,
                                   const std::optional<std::string>& origin, bool keep);

}  // namespace morquel::proxy::conn
