#pragma once
// Who holds the other end of a loopback connection. Every user of the machine
// can reach 127.0.0.1, but only our own page (a process of this user) has
// anything to ask the proxy; the kernel knows the owner of the peer's socket.
#include <sys/types.h>

#include <optional>

namespace morquel::proxy {

// The user id owning the socket at the other end of the accepted TCP socket
// `fd`, when that end lies on this machine and the kernel tells it (Linux'
// socket diagnostics); empty when it cannot be told.
std::optional<uid_t> loopback_peer_uid(int fd);

}  // namespace morquel::proxy
