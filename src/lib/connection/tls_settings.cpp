/*
 * Prepares OpenSSL for connections that accept one given set of CA certificates. trust_only_ca
 * works on the context and decides which roots count; verify_peer_name works on a single
 * connection and decides which name or address the certificate must carry. A connection needs
 * both, the second before its handshake.
 */
#include "lib/connection/tls_settings.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "lib/connection/server_cert.hpp"

namespace morquel::tls {
namespace {

std::string openssl_error() {
    // ERR_get_error takes the oldest entry; the rest is cleared below so that a later failure does
    // not report it.
    unsigned long e = ERR_get_error();
    if (e == 0) return "onbekende OpenSSL-fout";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

}  // namespace

Status trust_only_ca(SSL_CTX* ctx, std::string_view ca_pem) {
    // Only the certificates the fingerprint covers, decoded by our own strict
    // reader: OpenSSL's PEM reader would take more from the same text.
    MQ_TRY(auto certs, ca_certificates(ca_pem));
    // The store is filled completely before the context is touched, so a failure leaves the
    // context as it was.
    X509_STORE* store = X509_STORE_new();
    if (!store) return Error(openssl_error());
    for (const auto& der : certs) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        const bool added = cert && X509_STORE_add_cert(store, cert) == 1;
        // The store holds its own reference after a successful add, so ours is released either
        // way; X509_free accepts null.
        X509_free(cert);
        if (!added) {
            X509_STORE_free(store);
            return Error(openssl_error());
        }
    }
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it now
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    return {};
}

Status verify_peer_name(SSL* ssl, std::string_view host) {
    std::string h(host);
    // A URL writes an IPv6 address as "[::1]", while OpenSSL expects "::1".
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(h.c_str());
    if (ip) {
        ASN1_OCTET_STRING_free(ip);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) != 1) return Error(openssl_error());
    } else {
        // Failing to parse as an IP address is the normal case for a name, so its error must not
        // linger in the queue.
        ERR_clear_error();
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size()) != 1) return Error(openssl_error());
        if (SSL_set_tlsext_host_name(ssl, h.c_str()) != 1) return Error(openssl_error());
    }
    return {};
}

}  // namespace morquel::tls
