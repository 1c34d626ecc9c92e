// The relay of the Dorv's answer to the page: head, then the body as it
// arrives (event streams included).
#include "proxy/proxy_exchange.hpp"

#include <span>

#include <boost/asio/write.hpp>

#include "lib/base/ascii.hpp"
#include "lib/base/log.hpp"
#include "proxy/proxy_rules.hpp"

namespace morquel::proxy::conn {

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
        // The Dorv's own CORS and cookies stay here: the proxy sets the CORS
        // of our page itself, and a cookie of the Dorv's is no business of the
        // webview's loopback origin.
        if (is_hop_by_hop(name) || name == "content-length" || name == "set-cookie" ||
            name.starts_with("access-control-"))
            continue;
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
        {
            PageWrite due{c};
            co_await http::async_write(c.sock, sr, ec_awaitable(ec));
        }
        ex.complete = ex.parser.is_done();
        co_return keep && !ec;
    }
    bool head_out = false;
    auto send_head = [&]() -> asio::awaitable<bool> {
        head_out = true;
        {
            PageWrite due{c};
            co_await http::async_write_header(c.sock, sr, ec_awaitable(ec));
        }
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
                log::debug(log::source::kProxy, "proxy: antwoord van de Dorv brak af: " + ec.message());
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
            PageWrite due{c};
            co_await asio::async_write(c.sock, asio::buffer(buf.data(), n), ec_awaitable(ec));
        } else {
            res.body().data = buf.data();
            res.body().size = n;
            res.body().more = !last;
            {
                PageWrite due{c};
                co_await http::async_write(c.sock, sr, ec_awaitable(ec));
            }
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
    {
        PageWrite due{c};
        co_await http::async_write(c.sock, sr, ec_awaitable(ec));
    }
    if (ec == http::error::need_buffer) ec = {};
    co_return keep && !ec;
}

}  // namespace morquel::proxy::conn
