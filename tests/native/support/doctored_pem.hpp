#pragma once
// The attack on pinned trust that the check code cannot see: the Dorv's own CA
// text with a second CA appended whose base64 sits on one line ending in
// "-----". The fingerprint skips that line, OpenSSL's PEM reader does not.
#include <filesystem>
#include <string>

namespace morquel::test {

// `ca_pem` followed by the certificate in `extra_ca_file` in that form, made by
// the openssl command-line tool (DER, then base64 on one line). Throws when
// openssl fails.
std::string doctored_ca_pem(const std::string& ca_pem, const std::filesystem::path& extra_ca_file);

// How many certificates the openssl command-line tool reads from a PEM file.
int openssl_certificate_count(const std::filesystem::path& pem_file);

}  // namespace morquel::test
