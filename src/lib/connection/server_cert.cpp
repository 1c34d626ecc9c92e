#include "lib/connection/server_cert.hpp"

#include <openssl/evp.h>

#include "lib/base/files.hpp"
#include "lib/base/utf8.hpp"

namespace morquel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::string> read_ca_cert(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kCaCertFile;
    auto text = read_file(path);
    if (!text) return std::move(text).error().context("CA-cert lezen: " + path.string());
    if (!is_valid_utf8(*text))
        return Error("geen geldige UTF-8-tekst").context("CA-cert lezen: " + path.string());
    return text;
}

std::string extract_pem_body(std::string_view pem) {
    std::string body;
    size_t start = 0;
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

std::string fingerprint_certificate(std::string_view pem) {
    const std::string body = extract_pem_body(pem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::optional<std::string> read_server_fingerprint(const std::filesystem::path& data_dir) {
    auto text = read_ca_cert(data_dir);
    if (!text) return std::nullopt;
    return fingerprint_certificate(*text);
}

}  // namespace morquel
