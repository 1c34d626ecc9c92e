// The fingerprint is SHA-256 over the PEM body's base64 text; checked against
// the shell pipeline people use to compute it by hand and against the DER hash.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "lib/connection/server_cert.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
using morquel::test::read_text;
using morquel::test::TempDir;
using morquel::test::write_text;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

std::string make_ca(const TempDir& dir, const std::string& name) {
    const auto key = (dir / (name + ".key")).string(), pem = (dir / (name + ".pem")).string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " + pem +
        " -days 2 -subj /CN=" + name + " 2>/dev/null");
    return read_text(pem);
}

std::string hex(const unsigned char* d, unsigned n) {
    static const char* h = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += {h[d[i] >> 4], h[d[i] & 15]};
    return s;
}

std::string der_sha256(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(der, static_cast<size_t>(len), d, &n, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    X509_free(cert);
    BIO_free(bio);
    return hex(d, n);
}

std::string crlf_indented(const std::string& pem) {
    std::string out;
    for (char c : pem) {
        if (c == '\n') out += "  \r\n   ";
        else out += c;
    }
    return "\r\n" + out;
}

TEST(ServerCert, FingerprintMatchesTheShellPipelineNotTheDerHash) {
    TempDir dir("morquel-cert");
    const std::string pem = make_ca(dir, "ca");
    ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
    const std::string fp = fingerprint_certificate(pem);
    EXPECT_EQ(fp.size(), 64u);
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string shell =
        run("grep -v -- ----- " + (dir / "ca.pem").string() + " | tr -d ' \\r\\n' | sha256sum | cut -c1-64 | tr -d '\\n'");
    EXPECT_EQ(fp, shell);
    EXPECT_NE(fp, der_sha256(pem));

    // CRLF line ends and indentation give the same body and value.
    EXPECT_EQ(extract_pem_body(crlf_indented(pem)), extract_pem_body(pem));
    EXPECT_EQ(fingerprint_certificate(crlf_indented(pem)), fp);
}

TEST(ServerCert, BodyRules) {
    struct Case {
        const char* name;
        std::string pem, body;
    } cases[] = {
        {"armour only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", ""},
        {"empty", "", ""},
        {"no final newline", "-----BEGIN X-----\nQUJD\nREVG\n-----END X-----", "QUJDREVG"},
        {"two certificates", "-----BEGIN C-----\nAAA\n-----END C-----\n-----BEGIN C-----\nBBB\n-----END C-----\n",
         "AAABBB"},
        {"any line with five dashes drops out", "x-----y\n\t AB \n\n\nCD\r\n", "ABCD"},
        {"lone carriage return stays inside a line", "AB\rCD\n", "AB\rCD"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_pem_body(c.pem), c.body) << c.name;
    // The digest of the empty text for a text without a body.
    EXPECT_EQ(fingerprint_certificate("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ServerCert, ReadingTheStoredCertificate) {
    TempDir dir("morquel-cert");
    auto missing = read_ca_cert(dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().outer(), "CA-cert lezen: " + (dir / "ca-cert.pem").string());
    EXPECT_EQ(read_server_fingerprint(dir.path()), std::nullopt);

    const std::string pem = make_ca(dir, "ca");
    write_text(dir / "ca-cert.pem", pem);
    EXPECT_EQ(*read_ca_cert(dir.path()), pem);
    EXPECT_EQ(read_server_fingerprint(dir.path()), fingerprint_certificate(pem));

    write_text(dir / "ca-cert.pem", "\xFF\xFE");
    EXPECT_FALSE(read_ca_cert(dir.path()).ok());
    EXPECT_EQ(read_server_fingerprint(dir.path()), std::nullopt);
}

}  // namespace
