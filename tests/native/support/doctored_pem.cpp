/*
 * Drives the openssl command-line tool: two runs turn a certificate file into one base64 line for
 * the appended block, and a separate run counts the certificates the tool finds in a file.
 */
#include "support/doctored_pem.hpp"

#include <stdexcept>

#include "support/process.hpp"

namespace morquel::test {

std::string doctored_ca_pem(const std::string& ca_pem, const std::filesystem::path& extra_ca_file) {
    auto der = run_process({"openssl", "x509", "-in", extra_ca_file.string(), "-outform", "DER"});
    if (der.exit_code != 0) throw std::runtime_error("openssl x509: " + der.err);
    auto b64 = run_process({"openssl", "base64", "-A"}, der.out);
    if (b64.exit_code != 0 || b64.out.empty()) throw std::runtime_error("openssl base64: " + b64.err);
    while (!b64.out.empty() && (b64.out.back() == '\n' || b64.out.back() == '\r')) b64.out.pop_back();
    std::string out = ca_pem;
    // The BEGIN marker has to start a line, so a text without a final newline gets one first.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "-----BEGIN CERTIFICATE-----\n" + b64.out + "-----\n-----END CERTIFICATE-----\n";
}

int openssl_certificate_count(const std::filesystem::path& pem_file) {
    auto r = run_process({"openssl", "storeutl", "-noout", "-certs", pem_file.string()});
    const std::string marker = "Total found: ";
    auto at = r.out.rfind(marker);
    // A failed run or output without the marker gives -1; "Total found: 2" gives 2.
    if (r.exit_code != 0 || at == std::string::npos) return -1;
    return std::stoi(r.out.substr(at + marker.size()));
}

}  // namespace morquel::test
