// The forwarding of one request: the watch on the page's side and the head
// deadline, the body fed on as it arrives, one exchange with the Dorv (once
// more on a fresh connection when a kept one was closed), and the status probe.
#include "proxy/proxy_exchange.hpp"

#include <boost/asio/write.hpp>

#include "lib/base/log.hpp"
#include "lib/base/version.hpp"
#include "proxy/proxy_rules.hpp"

namespace morquel::proxy::conn {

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
            log::debug(log::source::kProxy, "proxy: pagina sloot de verbinding, upstream afgebroken");
            self->client_gone = true;
            self->close_upstream();
        }
        // Data: the next request came early; it stays in the socket for the next read.
    });
}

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
    if (c.write_due && now >= *c.write_due) {
        c.write_due.reset();
        c.write_late = true;
        log::debug(log::source::kProxy, "proxy: pagina leest het antwoord niet, verbinding gesloten");
        // Cut off, not closed in order: an orderly close would wait behind
        // the unsent answer for a reader that never comes, holding the
        // system's buffers for minutes.
        error_code ec;
        c.sock.set_option(asio::socket_base::linger(true, 0), ec);
        c.close_now();
        return;
    }
    if (c.read_due && now >= *c.read_due) {
        c.read_due.reset();
        c.read_late = true;
        error_code ec;
        c.sock.cancel(ec);  // the read or wait in flight ends, and the connection with it
    }
    arm_guard(c);
}

// Makes the guard fire by the earliest time that is due, unless it will already.
void arm_guard(Conn& c) {
    std::optional<Clock::time_point> need = c.watch_due;
    if (c.head_due && (!need || *c.head_due < *need)) need = c.head_due;
    if (c.read_due && (!need || *c.read_due < *need)) need = c.read_due;
    if (c.write_due && (!need || *c.write_due < *need)) need = c.write_due;
    if (!need || c.stopping || (c.guard_armed && c.guard.expiry() <= *need)) return;
    c.guard.expires_at(*need);
    c.guard_armed = true;
    c.guard.async_wait([self = c.shared_from_this(), gen = ++c.guard_gen](const error_code& ec) {
        if (ec || gen != self->guard_gen) return;
        self->guard_armed = false;
        guard_fired(*self);
    });
}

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
                                        std::optional<std::size_t> reuse_route, BodyFeed* feed) {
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

}  // namespace morquel::proxy::conn
