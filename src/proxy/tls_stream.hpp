#pragma once
// The TLS stream of the proxy's upstream connections: OpenSSL over a Beast TCP
// stream, through buffers of our own. A read takes whatever the socket holds in
// one large read and decrypts as many records as fit into the caller's buffer;
// a write encrypts a large piece and sends it in one write. (asio's ssl::stream
// reads at most one record per socket read and passes every byte through a
// BIO pair, which made the proxy's thread the limit of a download.)
// Timeouts and cancellation are the TCP stream's: all socket I/O goes through it.
// One operation at a time (the proxy reads and writes its upstream in turn).
#include <utility>  // asio's coroutine support needs std::exchange

#include <openssl/ssl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace morquel::proxy {

class TlsStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    TlsStream(const executor_type& ex, boost::asio::ssl::context& ctx);
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() noexcept { return tcp_.get_executor(); }
    next_layer_type& next_layer() noexcept { return tcp_; }
    SSL* native_handle() noexcept { return ssl_.get(); }

    // Whether answer bytes wait on our side of the socket: decrypted, or
    // received and not yet decrypted.
    bool has_buffered() const;

    // Client handshake; the SNI and name checks are set on native_handle() before.
    template <class Token>
    auto async_handshake(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(HandshakeOp{*this}, token, tcp_);
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            IoOp<MutableBuffers, false>{*this, buffers}, token, tcp_);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            IoOp<ConstBuffers, true>{*this, buffers}, token, tcp_);
    }

private:
    using error_code = boost::system::error_code;

    // What an operation needs next: the socket's bytes, our output sent, or
    // nothing more (done, or failed with `ec`).
    enum class Need { Done, Input, Output };
    struct Step {
        Need need = Need::Done;
        error_code ec;
    };
    enum class State { Start, Reading, Writing, Posted };

    Step after(int err, std::size_t got);
    Step handshake_step();
    // Decrypts into [data, data + size); `got` counts what is already there.
    Step read_step(char* data, std::size_t size, std::size_t& got);
    // Encrypts up to a large piece of the buffers into the output.
    Step write_step(const boost::asio::const_buffer* pieces, std::size_t count, std::size_t& taken);
    boost::asio::mutable_buffer input_room();
    void input_arrived(std::size_t n);
    bool output_waiting() const { return !out_.empty(); }

    // Runs the socket I/O a step asked for, or completes `self` (never inside
    // the initiating call: asio's rule for completion handlers).
    template <class Self, class... Args>
    void finish(Self& self, State& state, error_code& kept, error_code ec, Args... args) {
        if (state == State::Start) {
            state = State::Posted;
            kept = ec;
            boost::asio::post(tcp_.get_executor(), std::move(self));
            return;
        }
        self.complete(ec, args...);
    }
    template <class Self>
    void perform(Self& self, State& state, Need need) {
        if (need == Need::Output) {
            state = State::Writing;
            boost::asio::async_write(tcp_, boost::asio::buffer(out_), std::move(self));
        } else {
            state = State::Reading;
            tcp_.async_read_some(input_room(), std::move(self));
        }
    }
    // What the socket I/O of `state` brought; false when it failed (`ec` set).
    bool absorb(State state, error_code& ec, std::size_t n);

    struct HandshakeOp {
        TlsStream& s;
        State state = State::Start;
        error_code result;  // of a completion that had to be posted
        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
            if (state == State::Posted) return self.complete(result);
            if (!s.absorb(state, ec, n)) return s.finish(self, state, result, ec);
            Step st = s.handshake_step();
            if (st.need == Need::Done) return s.finish(self, state, result, st.ec);
            s.perform(self, state, st.need);
        }
    };

    // A read (decrypting into the first buffer with room: one buffer is what
    // Beast passes) or a write (encrypting a piece of the buffers, then sending it).
    template <class Buffers, bool Write>
    struct IoOp {
        TlsStream& s;
        Buffers buffers;
        State state = State::Start;
        error_code result;     // of a completion that had to be posted
        std::size_t done = 0;  // bytes decrypted into, or taken from, the buffers
        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
            if (state == State::Posted) return self.complete(result, done);
            const bool sent = state == State::Writing;
            if (!s.absorb(state, ec, n)) return self.complete(ec, done);
            if (Write && sent) return self.complete(error_code{}, done);
            Step st = step();
            if (st.need == Need::Done) return s.finish(self, state, result, st.ec, done);
            s.perform(self, state, st.need);
        }
        Step step() {
            auto it = boost::asio::buffer_sequence_begin(buffers);
            auto end = boost::asio::buffer_sequence_end(buffers);
            if constexpr (Write) {
                std::vector<boost::asio::const_buffer> pieces(it, end);
                return s.write_step(pieces.data(), pieces.size(), done);
            } else {
                boost::asio::mutable_buffer into;
                for (; it != end && into.size() == 0; ++it) into = *it;
                return s.read_step(static_cast<char*>(into.data()), into.size(), done);
            }
        }
    };

    struct SslFree {
        void operator()(SSL* p) const { SSL_free(p); }
    };

    boost::beast::tcp_stream tcp_;
    std::unique_ptr<SSL, SslFree> ssl_;
    std::vector<char> in_;  // received, not yet taken by OpenSSL: [in_begin_, in_end_)
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    bool in_eof_ = false;
    std::vector<char> out_;    // encrypted, not yet sent
    std::vector<char> stage_;  // short pieces of a write, gathered into one record
    error_code failed_;        // kept: OpenSSL reports a failure once

    friend struct TlsBio;
};

}  // namespace morquel::proxy
