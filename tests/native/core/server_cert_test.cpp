// The fingerprint is SHA-256 over the PEM body's base64 text; checked against
// the shell pipeline people use to compute it by hand and against the DER hash.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "lib/connection/server_cert.hpp"
#include "support/doctored_pem.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
using morquel::test::doctored_ca_pem;
using morquel::test::openssl_certificate_count;
using morquel::test::read_text;
using morquel::test::TempDir;
using morquel::test::write_text;

namespace {

// Runs the command through the shell and collects its standard output. Output is appended by
// length, not as C text, so DER with zero bytes arrives whole. The exit status is not reported: a
// failed command shows only as missing or short output, and an empty string also means the pipe
// could not be opened.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// Makes a self-signed P-256 certificate and answers its PEM text. The name serves as both file
// stem and CN, and name.pem stays in the folder because later steps read it there. It goes
// unquoted into the shell, so it must be a plain word.
std::string make_ca(const TempDir& dir, const std::string& name) {
    const auto key = (dir / (name + ".key")).string(), pem = (dir / (name + ".pem")).string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " + pem +
        " -days 2 -subj /CN=" + name + " 2>/dev/null");
    return read_text(pem);
}

// High half of the byte first and in lower case, as sha256sum prints it: 0xAF becomes "af".
std::string hex(const unsigned char* d, unsigned n) {
    static const char* h = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += {h[d[i] >> 4], h[d[i] & 15]};
    return s;
}

// Hashes the decoded certificate, which is what common tools show as its fingerprint. It serves as
// the value ours must differ from.
std::string der_sha256(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // A null pointer makes i2d_X509 allocate the buffer itself, which then has to be released with
    // OPENSSL_free.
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

// Puts blanks before and after every line break, turns it into CRLF and starts with an empty line.
// The base64 itself is unchanged, so body and fingerprint must not change either.
std::string crlf_indented(const std::string& pem) {
    std::string out;
    for (char c : pem) {
        if (c == '\n')
            out += "  \r\n   ";
        else
            out += c;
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

    // The "--" ends grep's options, otherwise the dashes of the pattern would be read as one.
    // Armour lines drop out, blanks and line ends are removed, and the first 64 characters of the
    // sha256sum line are the digest.
    const std::string shell = run("grep -v -- ----- " + (dir / "ca.pem").string() +
                                  " | tr -d ' \\r\\n' | sha256sum | cut -c1-64 | tr -d '\\n'");
    EXPECT_EQ(fp, shell);
    EXPECT_NE(fp, der_sha256(pem));

    // CRLF line ends and indentation give the same body and value.
    EXPECT_EQ(extract_pem_body(crlf_indented(pem)), extract_pem_body(pem));
    EXPECT_EQ(fingerprint_certificate(crlf_indented(pem)), fp);
}

// A line containing five dashes is dropped, the others are trimmed and joined without a separator.
// "x-----y\n\t AB \n\n\nCD\r\n" therefore gives "ABCD", and two certificates run together into one
// body.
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
    // outer is compared instead of the full text, so the test fixes our own message and the path
    // but not the system's reason behind it.
    EXPECT_EQ(missing.error().outer(), "CA-cert lezen: " + (dir / "ca-cert.pem").string());
    // The fingerprint has no error of its own: a missing file and an unreadable one both give no
    // value.
    EXPECT_EQ(read_server_fingerprint(dir.path()), std::nullopt);

    const std::string pem = make_ca(dir, "ca");
    write_text(dir / "ca-cert.pem", pem);
    EXPECT_EQ(*read_ca_cert(dir.path()), pem);
    EXPECT_EQ(read_server_fingerprint(dir.path()), fingerprint_certificate(pem));

    // These two bytes are not valid UTF-8, so reading fails although the file exists.
    write_text(dir / "ca-cert.pem", "\xFF\xFE");
    EXPECT_FALSE(read_ca_cert(dir.path()).ok());
    EXPECT_EQ(read_server_fingerprint(dir.path()), std::nullopt);
}

// The text the fingerprint covers is exactly the text that is trusted: the
// doctored form hides a second CA from the fingerprint but not from OpenSSL.
TEST(ServerCert, OnlyTextTheFingerprintCoversIsAccepted) {
    TempDir dir("morquel-cert");
    const std::string ca = make_ca(dir, "ca");
    const std::string other = make_ca(dir, "other");
    const std::string doctored = doctored_ca_pem(ca, dir / "other.pem");
    write_text(dir / "doctored.pem", doctored);
    // Both checks establish the starting point: OpenSSL finds two certificates while the
    // fingerprint equals that of the single CA. Without them, refusing the doctored text further
    // on would prove nothing.
    ASSERT_EQ(openssl_certificate_count(dir / "doctored.pem"), 2);
    ASSERT_EQ(fingerprint_certificate(doctored), fingerprint_certificate(ca));

    // Text after the last newline is not returned. The PEM ends with a newline, so the last
    // element is the END line and not an empty string.
    auto lines = [](const std::string& pem) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = pem.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(pem.substr(at, nl - at));
        return out;
    };
    const auto ca_lines = lines(ca);  // BEGIN, base64 ..., END
    // BEGIN, at least two body lines and END. The cases that insert a line at index 2 need that
    // place to lie inside the certificate.
    ASSERT_GE(ca_lines.size(), 4u);
    // Inserts before the given index, counted from zero, while the errors count lines from one:
    // with_line(1, ...) is reported as "regel 2".
    auto with_line = [&](std::size_t at, const std::string& line) {
        auto l = ca_lines;
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), line);
        std::string out;
        for (const auto& x : l) out += x + "\n";
        return out;
    };
    std::string one_line_body = ca_lines[0] + "\n";
    // Starts after BEGIN and stops before END, so only base64 is joined.
    for (std::size_t i = 1; i + 1 < ca_lines.size(); ++i) one_line_body += ca_lines[i];
    one_line_body += "\n" + ca_lines.back() + "\n";

    struct Case {
        const char* name;
        std::string pem;
        std::string error;  // empty: accepted
        // Read only for accepted texts; the refused cases carry 0.
        std::size_t certificates;
    } cases[] = {
        {"as openssl writes it", ca, "", 1},
        {"CRLF and indentation", crlf_indented(ca), "", 1},
        {"all base64 on one line", one_line_body, "", 1},
        {"two certificates", ca + "\n" + other, "", 2},
        {"a certificate hidden on a line ending in dashes", doctored,
         "regel " + std::to_string(ca_lines.size() + 2) + ": geen BEGIN/END CERTIFICATE-regel en geen base64", 0},
        {"text before the certificate", "DorvCA\n" + ca, "regel 1: base64 buiten een certificaat", 0},
        {"a PEM header line", with_line(1, "Proc-Type: 4,ENCRYPTED"),
         "regel 2: geen BEGIN/END CERTIFICATE-regel en geen base64", 0},
        {"another armour", "-----BEGIN TRUSTED CERTIFICATE-----\n" + ca_lines[1] + "\n",
         "regel 1: geen BEGIN/END CERTIFICATE-regel en geen base64", 0},
        {"base64 after the end", ca + "QUJD\n",
         "regel " + std::to_string(ca_lines.size() + 1) + ": base64 buiten een certificaat", 0},
        {"no end", ca.substr(0, ca.find("-----END")), "certificaat 1 mist END CERTIFICATE", 0},
        {"begin inside a certificate", with_line(2, ca_lines[0]), "regel 3: BEGIN CERTIFICATE binnen een certificaat",
         0},
        {"an end without begin", ca + ca_lines.back() + "\n",
         "regel " + std::to_string(ca_lines.size() + 1) + ": END CERTIFICATE zonder BEGIN CERTIFICATE", 0},
        {"bytes after the certificate", with_line(ca_lines.size() - 1, "AAAA"),
         "certificaat 1: na het certificaat staan nog gegevens in hetzelfde blok", 0},
        {"not a certificate", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n",
         "certificaat 1: geen geldig X.509-certificaat", 0},
        {"armour only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
         "certificaat 1: geen geldige base64", 0},
        {"empty", "", "geen certificaat in de CA-tekst", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions see the same text and must agree: what ca_certificates refuses,
        // trusted_ca_pem may not hand out.
        auto certs = ca_certificates(c.pem);
        auto trusted = trusted_ca_pem(c.pem);
        if (c.error.empty()) {
            ASSERT_TRUE(certs.ok()) << certs.error().full();
            EXPECT_EQ(certs->size(), c.certificates);
            ASSERT_TRUE(trusted.ok());
            // Rewritten as openssl writes it, and covered by the same fingerprint.
            EXPECT_EQ(fingerprint_certificate(*trusted), fingerprint_certificate(c.pem));
            // OpenSSL counts the certificates in the rewritten text, so it finds the same number
            // as our own reader and nothing beyond what the fingerprint covers.
            write_text(dir / "trusted.pem", *trusted);
            EXPECT_EQ(openssl_certificate_count(dir / "trusted.pem"), static_cast<int>(c.certificates));
        } else {
            ASSERT_FALSE(certs.ok());
            EXPECT_EQ(certs.error().full(), c.error);
            EXPECT_FALSE(trusted.ok());
            // A stored certificate is refused for the same reasons, but its outer message is one
            // fixed text rather than the detail per line.
            auto stored = check_stored_ca_cert(c.pem);
            ASSERT_FALSE(stored.ok());
            EXPECT_EQ(stored.error().outer(), kStoredCaUntrustedText);
        }
    }
    // Byte for byte equal to what openssl wrote, so the CRLF and indentation are gone and not
    // merely tolerated.
    EXPECT_EQ(*trusted_ca_pem(crlf_indented(ca)), ca);
}

// Base64 whose unused bits before the padding are set decodes to the same
// certificate, but is not the text the certificate encodes to.
TEST(ServerCert, OnlyTheCanonicalBase64OfTheCertificate) {
    TempDir dir("morquel-cert");
    std::string pem;
    // Whether the base64 ends in padding depends on the DER length, which varies with the
    // signature. A new certificate is made until one has padding, with at most 30 tries.
    for (int i = 0; i < 30 && pem.find("=\n-----END") == std::string::npos; ++i)
        pem = make_ca(dir, "ca" + std::to_string(i));
    const auto end = pem.find("=\n-----END");
    ASSERT_NE(end, std::string::npos) << "no certificate with padding made";
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const bool two = pem[end - 1] == '=';
    const std::size_t at = two ? end - 2 : end - 1;  // the last character that carries data
    // With "==" the last data character carries 2 bits and leaves 4 unused, mask 0xF; with a
    // single "=" it carries 4 and leaves 2, mask 0x3.
    const std::size_t unused = two ? 0xF : 0x3;
    const std::size_t v = alphabet.find(pem[at]);
    std::string odd = pem;
    // Changes only the unused bits: with "==" and Q, value 16, the result is 16 | (17 & 15) = 17,
    // which is R. The data bits stay, so the text decodes to the same certificate.
    odd[at] = alphabet[(v & ~unused) | ((v + 1) & unused)];
    ASSERT_NE(odd, pem);
    // The untouched text is accepted, so the refusal that follows can come only from the one
    // changed character.
    ASSERT_TRUE(ca_certificates(pem).ok());
    auto r = ca_certificates(odd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "certificaat 1: de base64-tekst codeert het certificaat niet op de gewone manier");
}

// Two certificates' DER in one block is one block too many for one BEGIN.
TEST(ServerCert, OneBlockHoldsOneCertificate) {
    TempDir dir("morquel-cert");
    make_ca(dir, "a");
    make_ca(dir, "b");
    std::string der;
    // The DER forms are joined directly, a before b. The first is a complete certificate, so only
    // the check for leftover data can refuse the block.
    for (const char* n : {"a", "b"})
        der += run("openssl x509 -in " + (dir / (std::string(n) + ".pem")).string() + " -outform DER");
    write_text(dir / "both.der", der);
    // openssl breaks the base64 into lines and ends with a newline, so the END line added below
    // starts on a line of its own.
    const std::string body = run("openssl base64 -in " + (dir / "both.der").string());
    auto r = ca_certificates("-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "certificaat 1: na het certificaat staan nog gegevens in hetzelfde blok");
}

}  // namespace
