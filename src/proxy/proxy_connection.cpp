#include "proxy/proxy_connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <thread>

#include <openssl/ssl.h>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "proxy/body_pool.hpp"
#include "proxy/proxy_rules.hpp"
#include "proxy/upstream.hpp"

namespace morquel::proxy {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSrc = "morquel_client::proxy";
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

constexpr const char* kTokenLockedDetail =
    R"({"detail":"Morquel kan het apparaat-token niet uit de sleutelbos lezen (is de sleutelbos vergrendeld?). )"
    R"(Ontgrendel de sleutelbos en probeer het opnieuw; de koppeling met de Dorv blijft bewaard."})";

auto ec_awaitable(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }
beast::string_view bv(std::string_view s) { return {s.data(), s.size()}; }

bool safe_method(http::verb v) { return v == http::verb::get || v == http::verb::head || v == http::verb::options; }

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
    std::uint64_t request_no = 0;                // the request being forwarded
    bool forwarding = false;
    bool watching = false;      // a wait on the page's side is in flight
    bool stopping = false;      // the proxy shuts down
    bool client_gone = false;   // the page closed its side mid-request
    bool head_request = false;  // the request being answered is a HEAD
    std::uint64_t hub_id = 0;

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
};

void add_cors_headers(http::fields& h, const std::optional<std::string>& origin) {
    if (!origin || !is_visible_ascii(*origin)) return;
    h.set(http::field::access_control_allow_origin, *origin);
    h.set(http::field::vary, "Origin");
    h.set(http::field::access_control_expose_headers, bv(kExposeHeaders));
}

http::response<http::string_body> text_response(unsigned status, std::string body, unsigned version,
                                                const char* type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{static_cast<http::status>(status), version};
    res.set(http::field::content_type, type);
    res.body() = std::move(body);
    return res;
}

http::response<http::string_body> json_response(unsigned status, std::string body, unsigned version) {
    return text_response(status, std::move(body), version, "application/json; charset=utf-8");
}

// Writes a complete small answer. `keep` is whether the connection may serve
// another request afterwards.
asio::awaitable<bool> send(Conn& c, http::response<http::string_body> res, bool keep) {
    res.keep_alive(keep);
    res.prepare_payload();
    error_code ec;
    if (c.head_request) {
        // A HEAD answer announces the length of the body it leaves out.
        http::response<http::empty_body> head{std::move(res.base())};
        co_await http::async_write(c.sock, head, ec_awaitable(ec));
    } else {
        co_await http::async_write(c.sock, res, ec_awaitable(ec));
    }
    co_return keep && !ec;
}

// Watches the page's side while a request is forwarded: when the page closes
// its connection, the upstream request is cut (a chat or event stream would
// otherwise run on at the Dorv). Most requests are answered before the watch
// would start (see kWatchAfter).
void start_watch(Conn& c) {
    if (c.watching || !c.forwarding || c.abandoned()) return;
    c.watching = true;
    c.sock.async_wait(tcp::socket::wait_read, [self = c.shared_from_this(), no = c.request_no](const error_code& ec) {
        if (ec || !self->watching || self->request_no != no) return;
        self->watching = false;
        char b;
        ssize_t n = ::recv(self->sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            log::debug(kSrc, "proxy: pagina sloot de verbinding, upstream afgebroken");
            self->client_gone = true;
            self->close_upstream();
        }
        // Data: the next request came early; it stays in the socket for the next read.
    });
}

// A page that closes within this time of sending a request has its upstream
// request cut when the time is up; a request answered sooner never needs a
// wait on the page's side.
constexpr auto kWatchAfter = std::chrono::milliseconds(20);

void arm_guard(Conn& c);

void guard_fired(Conn& c) {
    if (c.stopping) return;
    auto now = Clock::now();
    if (c.watch_due && now >= *c.watch_due) {
        c.watch_due.reset();
        start_watch(c);
    }
    if (c.head_due && now >= *c.head_due) {
        c.head_due.reset();
        c.head_late = true;
        c.close_upstream();
    }
    arm_guard(c);
}

// Makes the guard fire by the earliest time that is due, unless it will already.
void arm_guard(Conn& c) {
    std::optional<Clock::time_point> need = c.watch_due;
    if (c.head_due && (!need || *c.head_due < *need)) need = c.head_due;
    if (!need || c.stopping || (c.guard_armed && c.guard.expiry() <= *need)) return;
    c.guard.expires_at(*need);
    c.guard_armed = true;
    c.guard.async_wait([self = c.shared_from_this(), gen = ++c.guard_gen](const error_code& ec) {
        if (ec || gen != self->guard_gen) return;
        self->guard_armed = false;
        guard_fired(*self);
    });
}

// The device token for a request without a bearer of its own. A token that
// could not be read at start is asked again (off the I/O threads); while the
// keychain still refuses, the caller answers 503.
struct TokenChoice {
    std::optional<std::string> token;
    bool unreadable = false;
};

asio::awaitable<TokenChoice> stored_token(std::shared_ptr<ProxyState> st) {
    auto pick = [&]() -> std::optional<TokenChoice> {
        std::lock_guard<std::mutex> g(st->token.m);
        if (st->token.state.token) return TokenChoice{st->token.state.token, false};
        if (!st->token.state.error) return TokenChoice{std::nullopt, false};
        return std::nullopt;
    };
    if (auto c = pick()) co_return *c;
    {
        std::lock_guard<std::mutex> g(st->token.m);
        auto now = Clock::now();
        if (!st->token.reading && st->token.reread && now - st->token.last_try >= st->timings.token_retry) {
            st->token.reading = true;
            st->token.last_try = now;
            try {
                std::thread([st] {
                    TokenRead r = st->token.reread();
                    std::lock_guard<std::mutex> g2(st->token.m);
                    if (r.token || !r.error) st->token.state = std::move(r);
                    st->token.reading = false;
                }).detach();
            } catch (const std::system_error&) {
                st->token.reading = false;
            }
        }
    }
    asio::steady_timer t(co_await asio::this_coro::executor);
    auto until = Clock::now() + st->timings.token_wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(st->token.m);
            if (!st->token.reading) break;
        }
        if (Clock::now() >= until) break;
        t.expires_after(std::chrono::milliseconds(20));
        error_code ec;
        co_await t.async_wait(ec_awaitable(ec));
    }
    if (auto c = pick()) co_return *c;
    co_return TokenChoice{std::nullopt, true};
}

// The request's own bearer token, else the stored one.
asio::awaitable<TokenChoice> request_token(std::shared_ptr<ProxyState> st, const http::request_header<>& h) {
    if (auto it = h.find(http::field::authorization); it != h.end())
        if (auto own = bearer_token(sv(it->value()))) co_return TokenChoice{std::move(own), false};
    co_return co_await stored_token(std::move(st));
}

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
std::size_t take_held(beast::flat_buffer& held, char* into, std::size_t want) {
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

// The next piece of the body from the page into `f.piece`; 0 with `page_ec` set
// when the page's side failed.
asio::awaitable<std::size_t> read_feed_piece(BodyFeed& f) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(f.room, f.left));
    std::size_t n = take_held(f.behind_head, f.piece.get(), want);
    if (n == 0) {
        n = co_await f.page.async_read_some(asio::buffer(f.piece.get(), want), ec_awaitable(f.page_ec));
        if (f.page_ec) co_return 0;
    }
    f.left -= n;
    if (f.left == 0 && f.on_read_all) f.on_read_all();
    co_return n;
}

// Sends the body on as it arrives; `ec` is the Dorv's side failing.
asio::awaitable<void> feed_body(BodyFeed& f, TlsStream& up, error_code& ec) {
    while (f.left > 0) {
        std::size_t n = co_await read_feed_piece(f);
        if (f.page_ec) co_return;
        co_await asio::async_write(up, asio::buffer(f.piece.get(), n), ec_awaitable(ec));
        if (ec) co_return;
    }
}

// Reads and drops what the page still sends of a body the Dorv did not take,
// so the answer reaches a page that is still sending.
asio::awaitable<bool> drain_feed(BodyFeed& f) {
    while (f.left > 0) {
        co_await read_feed_piece(f);
        if (f.page_ec) co_return false;
    }
    co_return true;
}

// A kept connection the Dorv has not closed (nothing to read, no end of stream).
bool still_open(TlsStream& s) {
    char b;
    ssize_t n = ::recv(beast::get_lowest_layer(s).socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Connects to `url` and sends `req` (whose target and Host are set here); waits
// for the head of the answer until `head_deadline` when given.
// `reuse_route`: the route index, when the request may go over this page
// connection's kept upstream connection (safe requests only: a failure on a
// kept connection is retried on a fresh one, which an unsafe request must not be).
// `feed`: the body still to come from the page, sent behind the head.
asio::awaitable<AttemptResult> exchange(Conn& c, const UpstreamUrl& url, OutRequest& req, bool head_only,
                                        std::optional<Clock::time_point> head_deadline,
                                        std::optional<std::size_t> reuse_route = std::nullopt,
                                        BodyFeed* feed = nullptr) {
    AttemptResult out;
    auto ex = std::make_unique<Exchange>();
    bool reused = false;
    if (reuse_route && c.idle && c.idle->route == *reuse_route) {
        if (Clock::now() - c.idle->since < kIdleReuse && still_open(*c.idle->stream)) {
            ex->stream = std::move(c.idle->stream);
            reused = true;
        }
        c.idle.reset();
    }
    if (!reused) ex->stream = std::make_unique<TlsStream>(c.sock.get_executor(), *c.st->tls);
    // Beast reads only as much as the buffer holds free (512 bytes at first);
    // room for whole TLS records keeps a download from crawling.
    ex->buffer = std::move(c.spare_head);
    ex->buffer.clear();
    ex->buffer.reserve(kRelayChunk);
    ex->parser.header_limit(kHeaderLimit);
    ex->parser.body_limit(kNoBodyLimit);
    if (head_only) ex->parser.skip(true);

    // Shutdown and the page's abort reach the upstream through this pointer;
    // it stays set after success, for the relay, and the caller clears it.
    // A retry on a fresh connection sets it to its own stream, which this
    // frame must then leave alone.
    c.upstream = ex->stream.get();
    struct Clear {
        Conn& c;
        const TlsStream* mine;
        bool keep = false;
        ~Clear() {
            if (!keep && c.upstream == mine) c.upstream = nullptr;
        }
    } clear{c, ex->stream.get()};

    if (!reused) {
        auto connect_limit = std::chrono::duration_cast<Clock::duration>(c.st->timings.connect);
        if (head_deadline) connect_limit = std::min(connect_limit, *head_deadline - Clock::now());
        auto failed = co_await connect_upstream(*ex->stream, url, connect_limit, [&c] { return c.abandoned(); });
        if (c.abandoned()) co_return AttemptResult{nullptr, Failure::AfterConnect, "afgebroken"};
        if (failed) {
            bool timed_out = head_deadline && Clock::now() >= *head_deadline;
            co_return AttemptResult{nullptr, timed_out ? Failure::Timeout : Failure::Connect, failed->text};
        }
    }
    req.target(url.target);
    req.set(http::field::host, url.authority);

    error_code ec;
    struct HeadWait {
        Conn& c;
        ~HeadWait() { c.head_due.reset(); }
    } head_wait{c};
    c.head_late = false;
    if (head_deadline) {
        c.head_due = head_deadline;
        arm_guard(c);
    }
    co_await http::async_write(*ex->stream, req, ec_awaitable(ec));
    if (!ec && feed) {
        co_await feed_body(*feed, *ex->stream, ec);
        if (feed->page_ec) co_return AttemptResult{nullptr, Failure::BodyRead, feed->page_ec.message()};
    }
    if (!ec) co_await http::async_read_header(*ex->stream, ex->buffer, ex->parser, ec_awaitable(ec));
    c.head_due.reset();
    bool late = std::exchange(c.head_late, false);
    if (late) co_return AttemptResult{nullptr, Failure::Timeout, "time-out"};
    if (ec && reused && !c.abandoned()) {
        // The Dorv closed the kept connection as we used it: once more, fresh.
        co_return co_await exchange(c, url, req, head_only, head_deadline, std::nullopt);
    }
    if (ec && ec.category() == http::make_error_code(http::error::bad_field).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        co_return AttemptResult{nullptr, Failure::BadHead, ec.message()};
    if (ec) co_return AttemptResult{nullptr, Failure::AfterConnect, ec.message()};
    clear.keep = true;
    out.ex = std::move(ex);
    co_return out;
}

// The status path: the first route whose "/health" answers 2xx within the limit.
asio::awaitable<std::optional<std::size_t>> probe_routes(Conn& c) {
    auto& st = *c.st;
    for (auto idx : route_order(st.preferred.load(), st.routes.size())) {
        auto parsed = parse_upstream_url(join_upstream_url(st.routes[idx].url, "/health"));
        if (!parsed) continue;
        OutRequest req{http::verb::get, "/", 11};
        req.set(http::field::user_agent, kUserAgent);
        req.prepare_payload();
        auto r = co_await exchange(c, *parsed, req, false, Clock::now() + st.timings.status_probe);
        c.upstream = nullptr;
        if (c.abandoned()) co_return std::nullopt;
        if (r.ex) {
            auto status = r.ex->parser.get().result_int();
            if (status >= 200 && status <= 299) {
                st.preferred.store(idx);
                co_return idx;
            }
        }
    }
    co_return std::nullopt;
}

// Whether more of the answer has come than the parser holds: bytes the TLS
// stream holds, or bytes in the socket (the rest of a record is then on its way).
// Bytes the parser holds are left out: behind a chunk they may be the start of
// the next chunk's size line, which only the Dorv's next write completes.
bool more_arrived(Exchange& ex) {
    if (ex.stream->has_buffered()) return true;
    error_code ec;
    return beast::get_lowest_layer(*ex.stream).socket().available(ec) > 0 && !ec;
}

// Relays the answer whose head arrived: head first, then the body piece by
// piece as the Dorv sends it. A piece is all that has arrived when the first
// record of it came, up to a full buffer, so a download leaves in large writes
// while a trickle still leaves at once. The head goes out with the first piece
// when that piece has already arrived (a small answer leaves in one write),
// else on its own first, so an event stream's head never waits for an event.
// False when the connection must close.
asio::awaitable<bool> relay_answer(Conn& c, Exchange& ex, const http::request_header<>& req,
                                   const std::optional<std::string>& origin, bool keep) {
    auto& up = ex.parser.get();
    http::response<http::buffer_body> res;
    res.result(up.result_int());
    res.reason(up.reason());
    res.version(req.version() == 10 ? 10 : 11);
    for (const auto& f : up) {
        auto name = ascii_lower(sv(f.name_string()));
        if (is_hop_by_hop(name) || name == "content-length") continue;
        res.insert(f.name_string(), f.value());
    }
    unsigned status = up.result_int();
    bool head = req.method() == http::verb::head;
    bool no_body = head || status / 100 == 1 || status == 204 || status == 304;
    auto declared = up.count(http::field::content_length) ? ex.parser.content_length() : boost::none;
    if (no_body) {
        if (head && up.count(http::field::content_length))
            res.set(http::field::content_length, up[http::field::content_length]);
    } else if (declared && !ex.parser.chunked()) {
        res.content_length(*declared);
    } else if (res.version() == 11) {
        res.chunked(true);
    } else {
        keep = false;  // HTTP/1.0: the end of the body is the end of the connection
    }
    add_cors_headers(res, origin);
    res.keep_alive(keep);

    res.body().data = nullptr;
    res.body().more = !no_body;
    http::response_serializer<http::buffer_body> sr{res};
    error_code ec;
    if (no_body) {
        co_await http::async_write(c.sock, sr, ec_awaitable(ec));
        ex.complete = ex.parser.is_done();
        co_return keep && !ec;
    }
    bool head_out = false;
    auto send_head = [&]() -> asio::awaitable<bool> {
        head_out = true;
        co_await http::async_write_header(c.sock, sr, ec_awaitable(ec));
        co_return !ec;
    };
    // Bytes behind the head of a body of declared length are body; behind a
    // chunked head they may be an unfinished size line.
    bool body_waiting = !ex.parser.chunked() && (ex.buffer.size() > 0 || more_arrived(ex));
    if (!body_waiting && !(co_await send_head())) co_return false;

    // A body of declared length goes from the TLS stream straight into the
    // relay buffer, and once the head is out straight to the page; only
    // chunked and close-delimited bodies need the parser and the serializer.
    const bool direct = declared && !ex.parser.chunked();
    std::uint64_t left = direct ? *declared : 0;
    const std::size_t room = direct && left > kRelayChunk ? kRelayLarge : kRelayChunk;
    // Borrowed from the connection and given back, the larger one kept.
    struct Lent {
        Conn& c;
        std::size_t size;
        std::unique_ptr<char[]> bytes;
        Lent(Conn& conn, std::size_t want) : c(conn), size(want) {
            if (c.spare_relay_size >= want) {
                size = c.spare_relay_size;
                bytes = std::move(c.spare_relay);
                c.spare_relay_size = 0;
            } else {
                bytes = std::make_unique_for_overwrite<char[]>(want);
            }
        }
        ~Lent() {
            if (size <= c.spare_relay_size) return;
            c.spare_relay = std::move(bytes);
            c.spare_relay_size = size;
        }
    } store{c, room};
    const std::span<char> buf(store.bytes.get(), room);
    auto read_piece = [&](std::size_t n) -> asio::awaitable<std::size_t> {
        if (direct) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - n, left - n));
            if (std::size_t held = take_held(ex.buffer, buf.data() + n, want)) co_return n + held;
            std::size_t k = co_await ex.stream->async_read_some(asio::buffer(buf.data() + n, want), ec_awaitable(ec));
            co_return n + k;
        }
        ex.parser.get().body().data = buf.data() + n;
        ex.parser.get().body().size = buf.size() - n;
        co_await http::async_read_some(*ex.stream, ex.buffer, ex.parser, ec_awaitable(ec));
        if (ec == http::error::need_buffer) ec = {};
        co_return buf.size() - ex.parser.get().body().size;
    };
    auto body_done = [&] { return direct ? left == 0 : ex.parser.is_done(); };
    while (!body_done()) {
        std::size_t n = 0;
        do {
            n = co_await read_piece(n);
            if (ec) {
                log::debug(kSrc, "proxy: antwoord van de Dorv brak af: " + ec.message());
                co_return false;  // the page sees a cut-off body, never a false end
            }
        } while (n < buf.size() && (!direct || n < left) && !body_done() && more_arrived(ex));
        if (direct) left -= n;
        if (n == 0) {
            // Only framing came (a chunk's size line): the head need not wait.
            if (!head_out && !body_done() && !(co_await send_head())) co_return false;
            continue;
        }
        bool last = body_done();
        if (direct && head_out) {
            co_await asio::async_write(c.sock, asio::buffer(buf.data(), n), ec_awaitable(ec));
        } else {
            res.body().data = buf.data();
            res.body().size = n;
            res.body().more = !last;
            co_await http::async_write(c.sock, sr, ec_awaitable(ec));
            if (ec == http::error::need_buffer) ec = {};
            head_out = true;
        }
        if (ec) co_return false;
        if (last) {
            ex.complete = true;
            co_return keep;
        }
    }
    ex.complete = true;
    res.body().data = nullptr;
    res.body().more = false;
    co_await http::async_write(c.sock, sr, ec_awaitable(ec));
    if (ec == http::error::need_buffer) ec = {};
    co_return keep && !ec;
}

// A request body as read: a block of the pool holding the declared size, or
// what the parser built. The block goes back to the pool with the request.
struct HeldBody {
    BodyPool& pool;
    BodyPool::Block block;
    std::size_t length = 0;
    std::string text;
    explicit HeldBody(BodyPool& p) : pool(p) {}
    ~HeldBody() { pool.give(std::move(block)); }
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    const char* data() const { return block.bytes ? block.bytes.get() : text.data(); }
    std::size_t size() const { return block.bytes ? length : text.size(); }
};

// Reads a body of `length` bytes (at most the body limit, checked before):
// first what already sits in `buf` behind the head, then the rest straight
// into place, in reads as large as the socket has to give.
asio::awaitable<void> read_declared_body(tcp::socket& sock, beast::flat_buffer& buf, std::size_t length, HeldBody& out,
                                         error_code& ec) {
    out.block = out.pool.take(length);
    out.length = length;
    char* into = out.block.bytes.get();
    std::size_t have = take_held(buf, into, length);
    // Each read takes up to 1 MiB, not asio's default 64 KiB: a socket that
    // holds more gives it in one call.
    auto big_reads = [](const error_code& e, std::size_t) -> std::size_t { return e ? 0 : 1u << 20; };
    if (have < length)
        co_await asio::async_read(sock, asio::buffer(into + have, length - have), big_reads, ec_awaitable(ec));
}

// A body the page did not finish sending closes the connection; any other
// failure to read it is the page's fault.
asio::awaitable<bool> refuse_unreadable_body(Conn& c, const error_code& ec, unsigned ver,
                                             const std::optional<std::string>& origin) {
    if (c.stopping || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == http::error::partial_message)
        co_return false;
    auto res = text_response(400, "Ongeldig verzoek", ver);
    add_cors_headers(res, origin);
    co_return co_await send(c, std::move(res), false);
}

// Answers one request whose head has been read. False when the connection must close.
asio::awaitable<bool> handle_request(std::shared_ptr<Conn> c, beast::flat_buffer& buf,
                                     http::request_parser<http::empty_body>& hp) {
    auto& st = *c->st;
    const auto& req = hp.get();
    unsigned ver = req.version() == 10 ? 10 : 11;
    c->head_request = req.method() == http::verb::head;
    // Before the body is read an early answer leaves it in the socket, so such
    // a connection cannot carry another request.
    bool keep_early = req.keep_alive() && hp.is_done();

    auto target = rebuild_target(sv(req.target()), st.prefix);
    if (!target) co_return co_await send(*c, text_response(403, "Verboden", ver), keep_early);

    std::optional<std::string> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) origin = allowed_origin(sv(it->value()));

    if (req.method() == http::verb::options && origin) {
        http::response<http::string_body> res{http::status::no_content, ver};
        add_cors_headers(res, origin);
        res.set(http::field::access_control_allow_methods, bv(kAllowMethods));
        std::string allow_headers(kDefaultAllowHeaders);
        if (auto it = req.find(http::field::access_control_request_headers); it != req.end()) {
            auto v = it->value();
            bool valid = true;
            for (unsigned char ch : v) valid = valid && (ch == '\t' || (ch >= 0x20 && ch != 0x7f));
            if (valid) allow_headers = std::string(v);
        }
        res.set(http::field::access_control_allow_headers, allow_headers);
        res.set(http::field::access_control_max_age, "600");
        res.set("access-control-allow-private-network", "true");
        co_return co_await send(*c, std::move(res), keep_early);
    }

    if (target_path(*target) == kStatusPath) {
        auto idx = co_await probe_routes(*c);
        if (c->stopping) co_return false;
        auto res = json_response(
            200, status_json(idx ? std::optional<std::string_view>(st.routes[*idx].name) : std::nullopt), ver);
        add_cors_headers(res, origin);
        co_return co_await send(*c, std::move(res), keep_early);
    }

    auto too_large = [&] {
        auto res = text_response(413, "Verzoek te groot", ver);
        add_cors_headers(res, origin);
        return res;
    };
    if (auto it = req.find(http::field::content_length); it != req.end()) {
        auto n = parse_content_length(sv(it->value()));
        if (n && *n > kBodyLimit) co_return co_await send(*c, too_large(), false);
    }

    // A page that waits for "100 Continue" gets it here; the Dorv never sees
    // the Expect header, as the proxy takes the body in any case.
    if (!hp.is_done()) {
        if (auto it = req.find(http::field::expect);
            it != req.end() && ascii_lower(sv(it->value())) == "100-continue" && req.version() >= 11) {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            error_code cec;
            co_await http::async_write(c->sock, cont, ec_awaitable(cec));
            if (cec) co_return false;
        }
    }

    error_code ec;
    auto declared = hp.content_length();
    // Through the limit as well: the parser takes a length ("5, 5") that the
    // declared-size rule above leaves alone.
    bool declared_body = !hp.is_done() && declared && !hp.chunked();
    if (declared_body && *declared > kBodyLimit) co_return co_await send(*c, too_large(), false);

    // A large body of an unsafe request goes on to the Dorv as it arrives. The
    // head must carry the token, so it is looked up first; while the keychain
    // withholds it the body is read whole, as any other, for the same answers.
    std::optional<TokenChoice> early;
    std::optional<BodyFeed> feed;
    if (declared_body && *declared >= kFeedFrom && !safe_method(req.method())) {
        early = co_await request_token(c->st, req);
        if (c->stopping) co_return false;
        if (!early->unreadable) feed.emplace(c->sock, buf, *declared);
    }

    // Any other body is read once and sent unchanged on every attempt. One of
    // a declared length goes straight from the socket into memory of its
    // size; a chunked one through the parser.
    std::optional<http::request_parser<http::string_body>> bp;
    auto body = std::make_shared<HeldBody>(st.bodies);
    if (declared_body && !feed) {
        co_await read_declared_body(c->sock, buf, static_cast<std::size_t>(*declared), *body, ec);
        if (ec == asio::error::eof) ec = http::error::partial_message;
    } else if (!declared_body && !hp.is_done()) {
        bp.emplace(std::move(hp));
        bp->body_limit(kBodyLimit);
        co_await http::async_read(c->sock, buf, *bp, ec_awaitable(ec));
    }
    if (ec == http::error::body_limit) co_return co_await send(*c, too_large(), false);
    if (ec) co_return co_await refuse_unreadable_body(*c, ec, ver, origin);
    if (bp) body->text = std::move(bp->get().body());
    const http::request_header<>& full = bp ? static_cast<const http::request_header<>&>(bp->get()) : hp.get();
    bool keep = bp ? bp->get().keep_alive() : hp.get().keep_alive();

    if (!early) early = co_await request_token(c->st, full);
    TokenChoice choice = std::move(*early);
    if (c->stopping) co_return false;
    if (choice.unreadable) {
        log::warn(kSrc, "proxy: apparaat-token onleesbaar (sleutelbos vergrendeld?); verzoek niet doorgestuurd");
        auto res = json_response(503, kTokenLockedDetail, ver);
        add_cors_headers(res, origin);
        co_return co_await send(*c, std::move(res), keep);
    }
    std::optional<std::string> token = std::move(choice.token);

    OutRequest out;
    out.method_string(full.method_string());
    out.version(11);
    bool has_agent = false;
    for (const auto& f : full) {
        auto name = ascii_lower(sv(f.name_string()));
        if (is_dropped_request_header(name)) continue;
        has_agent = has_agent || name == "user-agent";
        out.insert(f.name_string(), f.value());
    }
    out.set(bv(kVersionHeader), bv(kVersionValue));
    if (token) out.set(http::field::authorization, "Bearer " + *token);
    if (!has_agent) out.set(http::field::user_agent, kUserAgent);
    out.body() = boost::beast::span<const char>(body->data(), body->size());
    out.prepare_payload();
    if (feed) out.content_length(*declared);

    bool safe = safe_method(full.method());
    bool streaming = false;
    if (auto it = full.find(http::field::accept); it != full.end() && is_visible_ascii(sv(it->value())))
        streaming = ascii_lower(sv(it->value())).find("text/event-stream") != std::string::npos;
    bool head_only = full.method() == http::verb::head;

    // The page's side is watched once its body is in: until then the body's
    // own reading sees the page go.
    ++c->request_no;
    c->forwarding = true;
    if (feed) {
        feed->on_read_all = [&conn = *c] { start_watch(conn); };
    } else {
        c->watch_due = Clock::now() + kWatchAfter;
        arm_guard(*c);
    }
    struct EndWatch {
        Conn& c;
        ~EndWatch() {
            c.forwarding = false;
            c.watch_due.reset();
            if (!c.watching) return;
            c.watching = false;
            error_code e;
            c.sock.cancel(e);
        }
    } end_watch{*c};

    std::optional<std::string> last_error;
    for (auto idx : route_order(st.preferred.load(), st.routes.size())) {
        if (c->abandoned()) co_return false;
        const auto& route = st.routes[idx];
        auto url = parse_upstream_url(join_upstream_url(route.url, *target));
        if (!url) {
            last_error = "upstream " + route.name + ": " + url.error().full();
            continue;
        }
        std::optional<Clock::time_point> deadline;
        if (safe && !streaming) deadline = Clock::now() + st.timings.safe_request;
        auto r = co_await exchange(*c, *url, out, head_only, deadline,
                                   safe ? std::optional<std::size_t>(idx) : std::nullopt, feed ? &*feed : nullptr);
        if (c->abandoned()) {
            c->upstream = nullptr;
            co_return false;
        }
        if (r.ex) {
            st.preferred.store(idx);
            bool again = co_await relay_answer(*c, *r.ex, full, origin, keep);
            c->upstream = nullptr;
            c->spare_head = std::move(r.ex->buffer);
            again = again && !c->abandoned();
            if (again && r.ex->complete && r.ex->parser.keep_alive())
                c->idle = Conn::Idle{std::move(r.ex->stream), idx, Clock::now()};
            co_return again;
        }
        if (r.failure == Failure::BodyRead) co_return co_await refuse_unreadable_body(*c, feed->page_ec, ver, origin);
        if (r.failure == Failure::BadHead) {
            st.preferred.store(idx);
            log::debug(kSrc, "proxy: antwoord van upstream " + route.name + " onbruikbaar: " + r.text);
            auto res = text_response(502, "kon respons niet opbouwen", ver);
            add_cors_headers(res, origin);
            co_return co_await send(*c, std::move(res), false);
        }
        if (r.failure == Failure::Timeout && safe && !streaming) {
            log::debug(kSrc, "proxy: upstream " + route.name + " (" + route.url + ") antwoordt niet binnen de tijd");
            last_error = "upstream " + route.name + " antwoordt niet";
            continue;
        }
        log::debug(kSrc, "proxy: upstream " + route.name + " (" + route.url + ") onbereikbaar: " + r.text);
        last_error = "upstream " + route.name + ": " + r.text;
        if (!(safe || r.failure == Failure::Connect)) break;
    }
    log::debug(kSrc, "proxy 502: " + last_error.value_or("geen bereikbare upstream"));
    if (feed && !(co_await drain_feed(*feed))) co_return false;
    auto res = text_response(502, "Dorv onbereikbaar", ver);
    add_cors_headers(res, origin);
    co_return co_await send(*c, std::move(res), keep);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<ProxyState> state,
                                       std::shared_ptr<void> io_home) {
    auto c = std::make_shared<Conn>(std::move(io_home), std::move(socket), state);
    if (!state->hub.enlist(c->hub_id, c)) {
        c->close_now();
        co_return;
    }
    struct Leave {
        ProxyState& st;
        std::uint64_t id;
        ~Leave() { st.hub.leave(id); }
    } leave{*state, c->hub_id};

    error_code ec;
    c->sock.set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buf;
    buf.reserve(kRelayChunk);  // see exchange(): reads fill only the room there is
    for (;;) {
        http::request_parser<http::empty_body> hp;
        hp.header_limit(kHeaderLimit);
        hp.body_limit(kNoBodyLimit);
        co_await http::async_read_header(c->sock, buf, hp, ec_awaitable(ec));
        if (c->stopping) break;
        if (ec) {
            if (ec != http::error::end_of_stream && ec != asio::error::eof)
                log::debug(kSrc, "proxy: verbinding beëindigd: " + ec.message());
            // A head that arrived whole but does not parse (a bad target, a
            // header past the limit) is refused like a wrong path; a page that
            // went away midway gets nothing.
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message) {
                c->head_request = false;
                (void)co_await send(*c, text_response(403, "Verboden", 11), false);
            }
            break;
        }
        bool keep = co_await handle_request(c, buf, hp);
        if (c->stopping || !keep) break;
    }
    if (c->stopping) log::debug(kSrc, "proxy: verbinding afgebroken bij afsluiten");
    c->close_now();
}

}  // namespace morquel::proxy
