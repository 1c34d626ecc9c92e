#pragma once
// One accepted connection of the loopback proxy and its request handler.
#include <utility>  // asio's coroutine support needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "proxy/proxy_state.hpp"

namespace morquel::proxy {

// Serves HTTP/1.1 requests on the socket until either side closes or the proxy
// shuts down. The socket's executor is the one I/O context it was handed to;
// `io_home` keeps that context alive for as long as the connection's objects live.
// `book_id`: its entry in the state's connection book, which it leaves at its end.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ProxyState> state,
                                              std::shared_ptr<void> io_home, std::uint64_t book_id);

}  // namespace morquel::proxy
