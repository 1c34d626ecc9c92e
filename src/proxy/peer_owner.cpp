/*
 * Finds the user behind an IPv4 TCP connection by asking the kernel over a netlink socket. The
 * connection's two endpoints are read from fd, swapped so that they name the peer's socket, and
 * sent as one query. The uid is returned only if the reply repeats those endpoints; a failure at
 * any step gives an empty result.
 */
#include "proxy/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace morquel::proxy {

std::optional<uid_t> loopback_peer_uid(int fd) {
    sockaddr_in ours{}, peer{};
    socklen_t n1 = sizeof ours, n2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &n1) != 0 || ours.sin_family != AF_INET) return {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) != 0 || peer.sin_family != AF_INET) return {};

    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return {};
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP this looks up one exact socket instead of listing many, so a single recv
    // is enough.
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = AF_INET;
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    // The peer's own socket: its local end is our peer, its remote end is us.
    ask.req.id.idiag_sport = peer.sin_port;
    // Ports and addresses stay in network byte order throughout. With us on port 8080 and the peer
    // on 50000, sport is 50000 and dport 8080; the reverse would find our own socket.
    ask.req.id.idiag_dport = ours.sin_port;
    ask.req.id.idiag_src[0] = peer.sin_addr.s_addr;
    ask.req.id.idiag_dst[0] = ours.sin_addr.s_addr;
    // Zeroes here would be compared as a real cookie and the lookup would fail.
    ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        alignas(nlmsghdr) char buf[1024];
        ssize_t got;
        do {
            got = ::recv(nl, buf, sizeof buf, 0);
        } while (got < 0 && errno == EINTR);
        // One answer: the socket asked for, or an error (not found, not ours to ask).
        const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
        // The signed cast keeps a got of -1 from passing as a huge length.
        if (got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) && h->nlmsg_len <= static_cast<std::uint32_t>(got)) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // The kernel's lookup can fall back to a listening socket, whose remote port is 0.
            if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == ours.sin_port &&
                m->id.idiag_src[0] == peer.sin_addr.s_addr && m->id.idiag_dst[0] == ours.sin_addr.s_addr)
                owner = m->idiag_uid;
        }
    }
    ::close(nl);
    return owner;
}

}  // namespace morquel::proxy
