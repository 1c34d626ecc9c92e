// The CA text a Dorv hands over at pairing (and ca-cert.pem read back): a
// text is accepted only when the certificates in it, as OpenSSL reads them,
// are exactly the ones the fingerprint covers.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "lib/base/base64.hpp"
#include "lib/connection/server_cert.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;

namespace {

// Every certificate OpenSSL's PEM reader finds in the text, as DER.
std::vector<std::string> openssl_certificates(std::string_view text) {
    std::vector<std::string> out;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        int len = i2d_X509(x, &der);
        if (len > 0) out.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
        OPENSSL_free(der);
        X509_free(x);
    }
    ERR_clear_error();
    BIO_free(bio);
    return out;
}

// Whether every item of `part` stands in `whole`, in the same order.
bool in_order_within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const auto& item : part) {
        while (at < whole.size() && whole[at] != item) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string fingerprint = fingerprint_certificate(text);
    MQ_FUZZ_CHECK(fingerprint.size() == 64);

    auto certs = ca_certificates(text);
    auto trusted = trusted_ca_pem(text);
    MQ_FUZZ_CHECK(certs.ok() == trusted.ok());
    MQ_FUZZ_CHECK(check_stored_ca_cert(text).ok() == certs.ok());
    if (!certs) return 0;

    std::string covered;
    for (const auto& der : *certs) covered += base64_encode(der);
    MQ_FUZZ_CHECK(covered == extract_pem_body(text));
    // A Dorv's text may be laid out more freely than OpenSSL's reader takes
    // (indented lines, blank lines inside a block), so OpenSSL may read fewer
    // of its certificates; but never one the fingerprint does not cover. What
    // is stored is the rewritten text, which OpenSSL must read whole.
    MQ_FUZZ_CHECK(in_order_within(openssl_certificates(text), *certs));
    MQ_FUZZ_CHECK(openssl_certificates(*trusted) == *certs);
    MQ_FUZZ_CHECK(fingerprint_certificate(*trusted) == fingerprint);
    return 0;
}
