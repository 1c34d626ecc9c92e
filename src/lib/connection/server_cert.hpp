#pragma once
// The paired Dorv's CA certificate (ca-cert.pem) and its fingerprint: SHA-256
// over the PEM body's base64 text (not the decoded certificate), as 64
// lowercase hex characters. Pairing's check code is cut from this value and
// every manifest and notes record carries it as `dorv_fingerprint`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The certificates (DER) of a CA text that holds nothing the fingerprint does
// not cover. OpenSSL reads more than the fingerprint sees (a certificate whose
// base64 sits on one line ending in "-----", say), so a text is accepted only
// when every line is blank, a BEGIN/END CERTIFICATE line or base64 inside one,
// and each block decodes to exactly one certificate that encodes back to the
// same base64. The error names the first line or block at fault.
Result<std::vector<std::string>> ca_certificates(std::string_view pem);
// Those certificates written afresh as PEM: the only form the TLS layers load,
// so nothing but what the fingerprint covers is ever trusted.
Result<std::string> trusted_ca_pem(std::string_view pem);

inline constexpr const char* kStoredCaUntrustedText =
    "ca-cert.pem bevat meer dan het certificaat van de gekoppelde Dorv en wordt niet vertrouwd — ontkoppel "
    "dit apparaat en koppel het opnieuw";
// `ca_certificates` for the stored ca-cert.pem: kStoredCaUntrustedText over the cause.
Status check_stored_ca_cert(std::string_view pem);

}  // namespace morquel
