/*
 * Listens on a loopback port and serves connections one at a time from a detached thread, without
 * looking at what was asked.
 */
#include "support/foreign_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace morquel::testing {

ForeignServer::ForeignServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname below reads back
    // which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Lives as long as the (child) process that made it.
    std::thread([this] {
        // The thread reads the body and socket through this object, which must therefore stay in
        // place while the process runs.
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            (void)!read(c, buf, sizeof buf);
            // The length counts bytes, not characters, so a UTF-8 body is announced correctly.
            std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            (void)!write(c, resp.data(), resp.size());
            close(c);
        }
    }).detach();
}

std::string ForeignServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace morquel::testing
