#pragma once
// The paired Dorv's CA certificate (ca-cert.pem) and its fingerprint: SHA-256
// over the PEM body's base64 text (not the decoded certificate), as 64
// lowercase hex characters. Pairing's check code is cut from this value and
// every manifest and notes record carries it as `dorv_fingerprint`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel {

inline constexpr std::string_view kCaCertFile = "ca-cert.pem";

// The text of ca-cert.pem; "CA-cert lezen: {path}: {cause}" on failure.
Result<std::string> read_ca_cert(const std::filesystem::path& data_dir);
// The base64 lines between the armour lines, trimmed and joined; lines with
// "-----" anywhere and empty lines drop out; CRLF counts as one break.
std::string extract_pem_body(std::string_view pem);
std::string fingerprint_certificate(std::string_view pem);
// The stored certificate's fingerprint, or nothing when ca-cert.pem can't be read.
std::optional<std::string> read_server_fingerprint(const std::filesystem::path& data_dir);

}  // namespace morquel
