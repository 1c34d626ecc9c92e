#pragma once
// The TLS sessions the Dorv hands out, kept per server, so that the proxy's
// next connection to it resumes one instead of a full handshake: no server
// certificate to decode and check again, which is most of a handshake's work
// on our side. Each session is offered once, as TLS 1.3 asks of clients, and
// the cache belongs to the TLS context, so a new pairing (a new context with
// its own CA) never resumes a session of the old one.
#include <openssl/ssl.h>

#include <string_view>

namespace morquel::proxy {

// Once, on a client context, before its first connection.
void keep_tls_sessions(SSL_CTX* ctx);

// Before the handshake of `ssl`, whose context keeps sessions: offers a kept
// session of `server` ("host:port", the name the certificate is checked
// against), and files the sessions this connection receives under it.
void resume_tls_session(SSL* ssl, std::string_view server);

}  // namespace morquel::proxy
