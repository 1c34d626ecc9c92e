#include "proxy/tls_sessions.hpp"

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace morquel::proxy {
namespace {

// A few per server: one connection receives two tickets, and connections are
// opened a handful at a time.
constexpr std::size_t kPerServer = 8;

struct Kept {
    std::mutex m;
    std::map<std::string, std::deque<SSL_SESSION*>, std::less<>> by_server;
    ~Kept() {
        for (auto& [server, sessions] : by_server)
            for (SSL_SESSION* s : sessions) SSL_SESSION_free(s);
    }
};

void free_kept(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Kept*>(ptr); }

int context_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_kept);
    return index;
}

// On each connection: the server it was opened to (a key of its context's
// map, which lives as long as the context, and so as long as the connection).
int connection_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool usable(SSL_SESSION* s) {
    return SSL_SESSION_is_resumable(s) == 1 &&
           std::time(nullptr) < SSL_SESSION_get_time(s) + SSL_SESSION_get_timeout(s);
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* kept = static_cast<Kept*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()));
    auto* server = static_cast<const std::string*>(SSL_get_ex_data(ssl, connection_index()));
    if (!kept || !server || !usable(session)) return 0;
    // A TLS 1.3 ticket stands apart from the connection that brought it, so a
    // copy is kept: OpenSSL marks the connection's own session unusable when
    // the connection ends without a close_notify, as ours do. An older
    // protocol's session keeps that rule.
    const bool tls13 = SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION;
    SSL_SESSION* keep = tls13 ? SSL_SESSION_dup(session) : session;
    if (!keep) return 0;
    {
        std::lock_guard<std::mutex> g(kept->m);
        auto& sessions = kept->by_server[*server];
        sessions.push_back(keep);
        if (sessions.size() > kPerServer) {
            SSL_SESSION_free(sessions.front());
            sessions.pop_front();
        }
    }
    return tls13 ? 0 : 1;  // 1: the session itself is ours now
}

}  // namespace

void keep_tls_sessions(SSL_CTX* ctx) {
    if (context_index() < 0 || connection_index() < 0) return;  // no room for ex data: full handshakes
    if (SSL_CTX_set_ex_data(ctx, context_index(), new Kept) != 1) return;
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

void resume_tls_session(SSL* ssl, std::string_view server) {
    auto* kept = static_cast<Kept*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()));
    if (!kept) return;
    std::lock_guard<std::mutex> g(kept->m);
    auto it = kept->by_server.find(server);
    if (it == kept->by_server.end())
        it = kept->by_server.emplace(std::string(server), std::deque<SSL_SESSION*>{}).first;
    SSL_set_ex_data(ssl, connection_index(), const_cast<std::string*>(&it->first));
    auto& sessions = it->second;
    while (!sessions.empty()) {
        SSL_SESSION* s = sessions.back();  // the newest lives longest
        sessions.pop_back();
        bool offered = usable(s) && SSL_set_session(ssl, s) == 1;
        SSL_SESSION_free(s);  // the connection holds its own reference
        if (offered) break;
    }
}

}  // namespace morquel::proxy
