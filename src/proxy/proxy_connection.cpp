#include "proxy/proxy_connection.hpp"
#include "proxy/proxy_exchange.hpp"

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
namespace conn {

void add_cors_headers(http::fields& h, const std::optional<std::string>& origin) {
    if (!origin || !is_visible_ascii(*origin)) return;
    h.set(http::field::access_control_allow_origin, *origin);
    h.set(http::field::vary, "Origin");
    h.set(http::field::access_control_expose_headers, bv(kExposeHeaders));
}

http::response<http::string_body> text_response(unsigned status, std::string body, unsigned version, const char* type) {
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
    PageWrite due{c};
    if (c.head_request) {
        // A HEAD answer announces the length of the body it leaves out.
        http::response<http::empty_body> head{std::move(res.base())};
        co_await http::async_write(c.sock, head, ec_awaitable(ec));
    } else {
        co_await http::async_write(c.sock, res, ec_awaitable(ec));
    }
    co_return keep && !ec;
}

namespace {

// The device token for a request without a bearer of its own. A token that
// could not be read at start is asked again (off the I/O threads); while the
// keychain still refuses, the caller answers 503.
struct TokenChoice {
    std::optional<std::string> token;
    bool unreadable = false;
    // Unreadable because the keyring is locked, or still waits for its user
    // to unlock it (a read that has not come back).
    bool locked = false;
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
                    // A refusal replaces the old one: whether the keyring is
                    // locked is the newest answer's to say.
                    st->token.state = std::move(r);
                    st->token.reading = false;
                }).detach();
            } catch (const std::system_error&) {
                st->token.reading = false;
            }
        }
    }
    asio::steady_timer t(co_await asio::this_coro::executor);
    // The first read may start the keyring's service: it gets longer.
    bool first;
    {
        std::lock_guard<std::mutex> g(st->token.m);
        first = st->token.state.pending;
    }
    auto until = Clock::now() + (first ? 4 * st->timings.token_wait : st->timings.token_wait);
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
    std::lock_guard<std::mutex> g(st->token.m);
    co_return TokenChoice{std::nullopt, true, st->token.reading || st->token.state.locked};
}

// The request's own bearer token, else the stored one.
asio::awaitable<TokenChoice> request_token(std::shared_ptr<ProxyState> st, const http::request_header<>& h) {
    if (auto it = h.find(http::field::authorization); it != h.end())
        if (auto own = bearer_token(sv(it->value()))) co_return TokenChoice{std::move(own), false};
    co_return co_await stored_token(std::move(st));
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

bool has_own_host(const http::request_header<>& req, std::string_view port) {
    auto hosts = req.equal_range(http::field::host);
    if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second) return false;
    if (!is_own_host(sv(hosts.first->value()), port)) return false;
    auto authority = absolute_target_authority(sv(req.target()));
    return !authority || is_own_host(*authority, port);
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

    // A refused request ends its connection: another program that knows no
    // secret gets one answer per connection, never a place held by asking
    // wrongly now and then.
    auto forbidden = [&] { return send(*c, text_response(403, "Verboden", ver), false); };
    // Only a request to this proxy under its own name: a page of another
    // site that reached the port through a name of its own gets nothing.
    if (!has_own_host(req, st.port)) co_return co_await forbidden();
    auto target = rebuild_target(sv(req.target()), st.prefix);
    if (!target) co_return co_await forbidden();
    // The secret is shown: from now on the connection is the page's, out of
    // reach of the eviction of connections that never showed it.
    if (!c->proven) {
        if (!st.book.prove(c->book_id)) co_return false;
        c->proven = true;
    }

    // A request that names another origin (a form or script of another page,
    // "null" from a sandboxed frame or a file) goes nowhere, preflight or not.
    // Without an Origin it is no page's request (the update check).
    std::optional<std::string> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) {
        origin = allowed_origin(sv(it->value()));
        if (!origin) co_return co_await forbidden();
    }

    if (!forwarded_method(req.method())) {
        auto res = text_response(405, "Methode niet toegestaan", ver);
        res.set(http::field::allow, bv(kForwardedMethods));
        add_cors_headers(res, origin);
        co_return co_await send(*c, std::move(res), false);
    }
    if (has_dot_segment(target_path(*target))) {
        auto res = text_response(400, "Ongeldig pad: '.' en '..' als padonderdeel worden niet doorgestuurd", ver);
        add_cors_headers(res, origin);
        co_return co_await send(*c, std::move(res), false);
    }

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
            PageWrite due{*c};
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
        log::warn(log::source::kProxy,
                  "proxy: apparaat-token onleesbaar (sleutelbos vergrendeld?); verzoek niet doorgestuurd");
        auto res = json_response(503, choice.locked ? kTokenLockedDetail : kTokenUnreachableDetail, ver);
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
            log::debug(log::source::kProxy, "proxy: antwoord van upstream " + route.name + " onbruikbaar: " + r.text);
            auto res = text_response(502, "kon respons niet opbouwen", ver);
            add_cors_headers(res, origin);
            co_return co_await send(*c, std::move(res), false);
        }
        if (r.failure == Failure::Timeout && safe && !streaming) {
            log::debug(log::source::kProxy,
                       "proxy: upstream " + route.name + " (" + route.url + ") antwoordt niet binnen de tijd");
            last_error = "upstream " + route.name + " antwoordt niet";
            continue;
        }
        log::debug(log::source::kProxy,
                   "proxy: upstream " + route.name + " (" + route.url + ") onbereikbaar: " + r.text);
        last_error = "upstream " + route.name + ": " + r.text;
        if (!(safe || r.failure == Failure::Connect)) break;
    }
    log::debug(log::source::kProxy, "proxy 502: " + last_error.value_or("geen bereikbare upstream"));
    if (feed && !(co_await drain_feed(*feed))) co_return false;
    auto res = text_response(502, "Dorv onbereikbaar", ver);
    add_cors_headers(res, origin);
    co_return co_await send(*c, std::move(res), keep);
}

}  // namespace
}  // namespace conn

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ProxyState> state,
                                              std::shared_ptr<void> io_home, std::uint64_t book_id) {
    // Here only: a file built together with others must not hand them conn's names.
    using namespace conn;
    // The accept loop booked this connection in; it leaves the book here.
    struct CountOut {
        ProxyState& st;
        std::uint64_t id;
        ~CountOut() { st.book.leave(id); }
    } count_out{*state, book_id};
    auto c = std::make_shared<Conn>(std::move(io_home), std::move(socket), state);
    c->book_id = book_id;
    // Closed already to make room for a newer one, or shutdown was raised.
    auto standing = state->book.attach(book_id, c);
    c->proven = standing == ConnectionBook::Standing::Proven;
    if (standing == ConnectionBook::Standing::Gone || !state->hub.enlist(c->hub_id, c)) {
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
    const auto head_limit = std::chrono::duration_cast<Clock::duration>(state->timings.request_head);
    const auto idle_limit = std::chrono::duration_cast<Clock::duration>(state->timings.keep_alive_idle);
    // The first head is due within the head limit of the connection's start.
    c->read_due = Clock::now() + head_limit;
    arm_guard(*c);
    if (!c->proven) {
        // The first request is looked at where it waits before it is read:
        // until then an eviction sees it there and passes this connection
        // over, and once it shows the secret no eviction closes it.
        co_await c->sock.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
        if (c->stopping || c->read_late || ec) {
            c->close_now();
            co_return;
        }
        if (first_bytes_show_secret(c->sock.native_handle(), state->prefix)) {
            if (!state->book.prove(book_id)) {
                c->close_now();
                co_return;
            }
            c->proven = true;
        }
    }
    for (bool first = true;; first = false) {
        http::request_parser<http::empty_body> hp;
        hp.header_limit(kHeaderLimit);
        hp.body_limit(kNoBodyLimit);
        if (!first) {
            // A kept connection waits for its next request within the idle
            // limit, and from its first byte the head within the head limit.
            if (buf.size() == 0) {
                c->read_due = Clock::now() + idle_limit;
                arm_guard(*c);
                co_await c->sock.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
                if (c->stopping || c->read_late || ec) break;
            }
            c->read_due = Clock::now() + head_limit;
            arm_guard(*c);
        }
        co_await http::async_read_header(c->sock, buf, hp, ec_awaitable(ec));
        c->read_due.reset();
        if (c->stopping) break;
        if (c->read_late) {
            log::debug(log::source::kProxy, "proxy: verbinding gesloten, geen volledig verzoek binnen de tijd");
            break;
        }
        if (ec) {
            if (ec != http::error::end_of_stream && ec != asio::error::eof)
                log::debug(log::source::kProxy, "proxy: verbinding beëindigd: " + ec.message());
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
    if (c->stopping && !c->write_late) log::debug(log::source::kProxy, "proxy: verbinding afgebroken bij afsluiten");
    c->close_now();
}

}  // namespace morquel::proxy
