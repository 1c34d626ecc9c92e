#include "proxy/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <new>

namespace morquel::proxy {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// One socket read takes up to this much: two records at first, growing to
// many while reads keep filling the room (a download), so a connection that
// carries small answers holds little.
constexpr std::size_t kInputFirst = 32 * 1024;
constexpr std::size_t kInputMax = 256 * 1024;
// One write sends at most this much of the caller's bytes, encrypted.
constexpr std::size_t kWritePiece = 256 * 1024;
// Pieces up to this size together go out as one record.
constexpr std::size_t kStageSize = 16 * 1024;

}  // namespace

// OpenSSL's transport: it reads what the socket gave us and writes into our output.
struct TlsBio {
    static TlsStream& stream(BIO* b) { return *static_cast<TlsStream*>(BIO_get_data(b)); }

    static int write(BIO* b, const char* data, int len) {
        BIO_clear_retry_flags(b);
        if (len <= 0) return 0;
        auto& out = stream(b).out_;
        out.insert(out.end(), data, data + len);
        return len;
    }

    static int read(BIO* b, char* data, int len) {
        BIO_clear_retry_flags(b);
        auto& s = stream(b);
        std::size_t have = s.in_end_ - s.in_begin_;
        if (have == 0) {
            if (s.in_eof_) return 0;
            BIO_set_retry_read(b);
            return -1;
        }
        std::size_t n = std::min(have, static_cast<std::size_t>(std::max(len, 0)));
        std::memcpy(data, s.in_.data() + s.in_begin_, n);
        s.in_begin_ += n;
        if (s.in_begin_ == s.in_end_) s.in_begin_ = s.in_end_ = 0;
        return static_cast<int>(n);
    }

    static long ctrl(BIO* b, int cmd, long, void*) {
        auto& s = stream(b);
        switch (cmd) {
            case BIO_CTRL_FLUSH: return 1;
            case BIO_CTRL_PENDING: return static_cast<long>(s.in_end_ - s.in_begin_);
            case BIO_CTRL_WPENDING: return static_cast<long>(s.out_.size());
            case BIO_CTRL_EOF: return s.in_eof_ && s.in_begin_ == s.in_end_;
            default: return 0;
        }
    }

    static int create(BIO* b) {
        BIO_set_init(b, 1);
        return 1;
    }

    static const BIO_METHOD* method() {
        static BIO_METHOD* m = [] {
            BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "morquel-tls");
            if (!bm) return bm;
            BIO_meth_set_write(bm, &TlsBio::write);
            BIO_meth_set_read(bm, &TlsBio::read);
            BIO_meth_set_ctrl(bm, &TlsBio::ctrl);
            BIO_meth_set_create(bm, &TlsBio::create);
            return bm;
        }();
        return m;
    }
};

TlsStream::TlsStream(const executor_type& ex, asio::ssl::context& ctx) : tcp_(ex), ssl_(SSL_new(ctx.native_handle())) {
    const BIO_METHOD* m = TlsBio::method();
    BIO* bio = m ? BIO_new(m) : nullptr;
    if (!ssl_ || !bio) {
        BIO_free(bio);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_.get(), bio, bio);  // one reference, owned by the SSL now
    SSL_set_connect_state(ssl_.get());
}

bool TlsStream::has_buffered() const { return SSL_pending(ssl_.get()) > 0 || in_begin_ < in_end_; }

asio::mutable_buffer TlsStream::input_room() {
    if (in_.empty()) in_.resize(kInputFirst);
    if (in_begin_ > 0 && in_end_ == in_.size()) {
        std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
        in_end_ -= in_begin_;
        in_begin_ = 0;
    }
    // OpenSSL takes each record as soon as it is whole, so this never grows in
    // practice; a read into no room at all would only spin.
    if (in_end_ == in_.size()) in_.resize(in_.size() * 2);
    return asio::buffer(in_.data() + in_end_, in_.size() - in_end_);
}

void TlsStream::input_arrived(std::size_t n) {
    bool filled = in_end_ + n == in_.size();
    in_end_ += n;
    if (filled && in_.size() < kInputMax) in_.resize(in_.size() * 2);
}

bool TlsStream::absorb(State state, error_code& ec, std::size_t n) {
    if (state == State::Reading) {
        if (ec == asio::error::eof) {
            in_eof_ = true;
            ec = {};
        }
        if (ec) return false;
        input_arrived(n);
    } else if (state == State::Writing) {
        if (ec) return false;
        out_.clear();
    }
    return true;
}

namespace {

// What a failed OpenSSL call means for the operation, as asio's own stream
// reports it: a close_notify is the end of the stream, a socket that ended
// without one a truncated stream.
error_code failure_code(int err, bool input_ended) {
    if (err == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (input_ended) {
        ERR_clear_error();
        return asio::ssl::error::stream_truncated;
    }
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return asio::error::connection_aborted;
    return error_code(static_cast<int>(e), asio::error::get_ssl_category());
}

}  // namespace

// After a call that did not complete: wait for the socket, send what OpenSSL
// wrote first, or end. A failure is kept, so the calls after it report it too
// (OpenSSL's error queue holds it only once).
TlsStream::Step TlsStream::after(int err, std::size_t got) {
    if (err == SSL_ERROR_WANT_READ && !in_eof_) {
        if (output_waiting()) return Step{Need::Output, {}};
        return got > 0 ? Step{} : Step{Need::Input, {}};
    }
    if (!failed_) failed_ = failure_code(err, in_eof_);
    // An alert, or a key update's answer, leaves before the end is reported.
    if (output_waiting()) return Step{Need::Output, {}};
    return Step{Need::Done, got > 0 ? error_code{} : failed_};
}

TlsStream::Step TlsStream::handshake_step() {
    if (failed_) return Step{Need::Done, failed_};
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_.get());
    if (r == 1) return output_waiting() ? Step{Need::Output, {}} : Step{};
    return after(SSL_get_error(ssl_.get(), r), 0);
}

TlsStream::Step TlsStream::read_step(char* data, std::size_t size, std::size_t& got) {
    if (failed_) return Step{Need::Done, got > 0 ? error_code{} : failed_};
    while (got < size) {
        ERR_clear_error();
        std::size_t k = 0;
        if (SSL_read_ex(ssl_.get(), data + got, size - got, &k) != 1) return after(SSL_get_error(ssl_.get(), 0), got);
        got += k;
    }
    return output_waiting() ? Step{Need::Output, {}} : Step{};
}

TlsStream::Step TlsStream::write_step(const asio::const_buffer* pieces, std::size_t count, std::size_t& taken) {
    if (failed_) return Step{Need::Done, failed_};
    // Short pieces (a request head comes as several) are gathered into one
    // record: one record per piece would make the Dorv decrypt and parse each.
    std::size_t staged = 0;
    auto put = [&](const char* p, std::size_t n) -> bool {
        ERR_clear_error();
        std::size_t w = 0;
        if (SSL_write_ex(ssl_.get(), p, n, &w) != 1) return false;
        taken += w;
        return true;
    };
    auto flush_stage = [&] {
        bool ok = staged == 0 || put(stage_.data(), staged);
        staged = 0;
        return ok;
    };
    std::size_t skip = taken;
    for (std::size_t i = 0; i < count && taken + staged < kWritePiece; ++i) {
        const char* p = static_cast<const char*>(pieces[i].data());
        std::size_t size = pieces[i].size();
        if (skip >= size) {
            skip -= size;
            continue;
        }
        p += skip;
        size -= skip;
        skip = 0;
        size = std::min(size, kWritePiece - taken - staged);
        if (staged + size <= kStageSize) {
            if (stage_.size() < kStageSize) stage_.resize(kStageSize);
            std::memcpy(stage_.data() + staged, p, size);
            staged += size;
            continue;
        }
        if (!flush_stage() || !put(p, size)) return after(SSL_get_error(ssl_.get(), 0), taken);
    }
    if (!flush_stage()) return after(SSL_get_error(ssl_.get(), 0), taken);
    return output_waiting() ? Step{Need::Output, {}} : Step{};
}

}  // namespace morquel::proxy
