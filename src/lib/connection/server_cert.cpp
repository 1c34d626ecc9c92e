/*
 * Reads the stored CA text and turns it into a fingerprint, DER certificates or freshly wrapped
 * PEM. Two readers go over the same kind of lines: extract_pem_body skips what it does not want
 * and feeds the hash, while ca_certificates refuses the text at the first line or block that does
 * not fit. decode_block ties the two together, because a block that encodes back to its own base64
 * is covered in full by the hash of that base64.
 */
#include "lib/connection/server_cert.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "lib/base/base64.hpp"
#include "lib/base/files.hpp"
#include "lib/base/hex.hpp"
#include "lib/base/utf8.hpp"

namespace morquel {
namespace {

// Listed by hand, so the answer does not depend on the locale and a negative char needs no cast,
// as it would for std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// An equals sign passes at any position here; decode_block decides whether it stands in the right
// place.
bool is_base64_line(std::string_view line) {
    for (char c : line)
        if (!is_base64_char(c)) return false;
    return true;
}

// One block's body to the DER of its one certificate; the DER must be all the
// body holds and must encode back to exactly the same text.
Result<std::string> decode_block(const std::string& body) {
    // OpenSSL's decoder, not the strict one of the ground layer: a body that
    // decodes but is spelt unusually must get the text that says so, below.
    if (body.empty() || body.size() % 4 != 0) return Error("geen geldige base64");
    std::string der(body.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                            reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    if (n < 0) return Error("geen geldige base64");
    // EVP_DecodeBlock gives three bytes for every four characters and counts padding as zero
    // bytes. For "AAAAAA==" n is 6 and pad is 2, which leaves the 4 real bytes.
    std::size_t pad = 0;
    while (pad < 2 && body[body.size() - 1 - pad] == '=') ++pad;
    der.resize(static_cast<std::size_t>(n) - pad);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves p past what it parsed, so a p short of the end means the block holds more
    // than its certificate.
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return Error("geen geldig X.509-certificaat");
    const bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
    // Given a null pointer, i2d_X509 allocates the buffer itself, so both paths below must release
    // it with OPENSSL_free.
    unsigned char* again = nullptr;
    int again_len = i2d_X509(cert, &again);
    X509_free(cert);
    if (!whole) {
        OPENSSL_free(again);
        return Error("na het certificaat staan nog gegevens in hetzelfde blok");
    }
    // Catches stray bits before the padding: "AB==" decodes to the same byte as "AA==", but the
    // encoder only ever gives back "AA==".
    const bool same = again_len > 0 && base64_encode(std::string_view(reinterpret_cast<const char*>(again),
                                                                      static_cast<std::size_t>(again_len))) == body;
    OPENSSL_free(again);
    if (!same) return Error("de base64-tekst codeert het certificaat niet op de gewone manier");
    return der;
}

}  // namespace

Result<std::string> read_ca_cert(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kCaCertFile;
    auto text = read_file(path);
    if (!text) return std::move(text).error().context("CA-cert lezen: " + path.string());
    if (!is_valid_utf8(*text)) return Error("geen geldige UTF-8-tekst").context("CA-cert lezen: " + path.string());
    return text;
}

std::string extract_pem_body(std::string_view pem) {
    std::string body;
    size_t start = 0;
    // The <= gives the text after a final newline its own turn as an empty line; an empty text
    // also gets one turn.
    while (start <= pem.size()) {
        size_t end = pem.find('\n', start);
        std::string_view line = pem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        line = trim(line);
        if (!line.empty() && line.find("-----") == std::string_view::npos) body.append(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return body;
}

// Line breaks and armour are gone before hashing, so wrapping the same base64 at another width
// keeps the fingerprint.
std::string fingerprint_certificate(std::string_view pem) {
    const std::string body = extract_pem_body(pem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::optional<std::string> read_server_fingerprint(const std::filesystem::path& data_dir) {
    auto text = read_ca_cert(data_dir);
    if (!text) return std::nullopt;
    return fingerprint_certificate(*text);
}

Result<std::vector<std::string>> ca_certificates(std::string_view pem) {
    std::vector<std::string> certs;
    std::optional<std::string> body;  // set while inside a block
    std::size_t line_no = 0, start = 0;
    while (start <= pem.size()) {
        size_t end = pem.find('\n', start);
        std::string_view line =
            trim(pem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        ++line_no;
        const std::string where = "regel " + std::to_string(line_no) + ": ";
        if (line.empty()) {
            // Blank lines carry nothing, in or between blocks.
        } else if (line == kBegin) {
            if (body) return Error(where + "BEGIN CERTIFICATE binnen een certificaat");
            body.emplace();
        } else if (line == kEnd) {
            if (!body) return Error(where + "END CERTIFICATE zonder BEGIN CERTIFICATE");
            auto der = decode_block(*body);
            // The failing block is not in certs yet, hence the + 1: a bad second block is reported
            // as certificaat 2.
            if (!der) return std::move(der).error().context("certificaat " + std::to_string(certs.size() + 1));
            certs.push_back(std::move(*der));
            body.reset();
        } else if (!is_base64_line(line)) {
            return Error(where + "geen BEGIN/END CERTIFICATE-regel en geen base64");
        } else if (!body) {
            return Error(where + "base64 buiten een certificaat");
        } else {
            body->append(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (body) return Error("certificaat " + std::to_string(certs.size() + 1) + " mist END CERTIFICATE");
    if (certs.empty()) return Error("geen certificaat in de CA-tekst");
    return certs;
}

// Each block is known to encode back to its own text, so the output has the same fingerprint as
// the input, however that was wrapped.
Result<std::string> trusted_ca_pem(std::string_view pem) {
    MQ_TRY(auto certs, ca_certificates(pem));
    std::string out;
    for (const auto& der : certs) {
        const std::string b64 = base64_encode(der);
        out.append(kBegin).push_back('\n');
        // append stops at the end of the string by itself: 132 characters give lines of 64, 64 and
        // 4.
        for (std::size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).push_back('\n');
        out.append(kEnd).push_back('\n');
    }
    return out;
}

Status check_stored_ca_cert(std::string_view pem) {
    if (auto certs = ca_certificates(pem); !certs) return std::move(certs).error().context(kStoredCaUntrustedText);
    return {};
}

}  // namespace morquel
