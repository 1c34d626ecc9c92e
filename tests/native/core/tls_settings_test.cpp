// The shared "trust only the paired CA" set-up for OpenSSL contexts (the
// proxy's upstream runs on Boost.Asio), against the stand-in's listeners.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>

#include "lib/connection/tls_settings.hpp"
#include "support/doctored_pem.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

namespace {

struct Outcome {
    bool ok;
    long verify_result;
};

Outcome handshake_with(ssl::context& ctx, const std::string& ip, int port, const std::string& name) {
    asio::io_context io;
    ssl::stream<tcp::socket> stream(io, ctx);
    // This overload throws, so a listener that cannot be reached never passes for a refused
    // certificate.
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address(ip), static_cast<unsigned short>(port)));
    // Must come before the handshake, which is when the name is checked. It is set on this one
    // connection, not on the context.
    EXPECT_TRUE(tls::verify_peer_name(stream.native_handle(), name).ok());
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::client, ec);
    // Both are needed: OpenSSL also reports X509_V_OK when the peer sent no certificate at all.
    return {!ec, SSL_get_verify_result(stream.native_handle())};
}

Outcome handshake(const std::string& pem, const std::string& ip, int port, const std::string& name) {
    ssl::context ctx(ssl::context::tls_client);
    EXPECT_TRUE(tls::trust_only_ca(ctx.native_handle(), pem).ok());
    return handshake_with(ctx, ip, port, name);
}

TEST(TlsSettings, OnlyThePairedCaAndTheRightName) {
    auto dorv = morquel::test::StandInDorv::start();
    // Roots from the environment's default paths must not count.
    setenv("SSL_CERT_FILE", dorv->info()["foreignCa"].get<std::string>().c_str(), 1);
    const std::string ca = dorv->ca_pem();
    struct Case {
        const char* name;
        std::string endpoint, ip, host;
        bool ok;
        long verify;
    } cases[] = {
        {"LAN by IP", "lan", "127.0.0.1", "127.0.0.1", true, X509_V_OK},
        {"relay by IP", "relay", "127.0.0.2", "127.0.0.2", true, X509_V_OK},
        {"by name", "lan", "127.0.0.1", "localhost", true, X509_V_OK},
        {"IP the certificate does not name", "lan", "127.0.0.1", "127.0.0.3", false, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"foreign CA", "foreign", "127.0.0.1", "127.0.0.1", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"wrong host name", "wronghost", "127.0.0.1", "127.0.0.1", false, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"wrong host by name", "wronghost", "127.0.0.1", "localhost", false, X509_V_ERR_HOSTNAME_MISMATCH},
    };
    for (const auto& c : cases) {
        auto got = handshake(ca, c.ip, dorv->port(c.endpoint), c.host);
        EXPECT_EQ(got.ok, c.ok) << c.name;
        EXPECT_EQ(got.verify_result, c.verify) << c.name;
    }
    // The environment is shared by the whole process, so later tests would otherwise see the
    // foreign CA as a default root.
    unsetenv("SSL_CERT_FILE");
}

TEST(TlsSettings, RefusesATextWithoutCertificate) {
    struct Case {
        std::string pem, error;
    } cases[] = {
        {"", "geen certificaat in de CA-tekst"},
        {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", "certificaat 1: geen geldige base64"},
        {"tekst", "regel 1: base64 buiten een certificaat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ssl::context ctx(ssl::context::tls_client);
        auto s = tls::trust_only_ca(ctx.native_handle(), c.pem);
        // Stops here on success, as the next line reads an error that exists only after a failure.
        ASSERT_FALSE(s.ok()) << c.pem;
        EXPECT_EQ(s.error().full(), c.error);
    }
}

// OpenSSL's own reading of the doctored text trusts the foreign CA too; ours
// refuses the whole text.
TEST(TlsSettings, ADoctoredCaTextIsNotTrustedAtAll) {
    auto dorv = morquel::test::StandInDorv::start();
    const std::string doctored =
        morquel::test::doctored_ca_pem(dorv->ca_pem(), dorv->info()["foreignCa"].get<std::string>());
    morquel::test::TempDir dir("morquel-tls");
    morquel::test::write_text(dir / "doctored.pem", doctored);

    ssl::context raw(ssl::context::tls_client);
    ASSERT_EQ(SSL_CTX_load_verify_locations(raw.native_handle(), (dir / "doctored.pem").c_str(), nullptr), 1);
    // A new context does not verify (SSL_VERIFY_NONE), and a client then completes the handshake
    // whatever the certificate; without this line the success below would prove nothing.
    SSL_CTX_set_verify(raw.native_handle(), SSL_VERIFY_PEER, nullptr);
    auto taken = handshake_with(raw, "127.0.0.1", dorv->port("foreign"), "127.0.0.1");
    ASSERT_TRUE(taken.ok);  // the attack is real
    EXPECT_EQ(taken.verify_result, X509_V_OK);

    ssl::context ctx(ssl::context::tls_client);
    auto s = tls::trust_only_ca(ctx.native_handle(), doctored);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().full().find("geen BEGIN/END CERTIFICATE-regel en geen base64"), std::string::npos);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx.native_handle()), SSL_VERIFY_NONE);  // nothing set up half
    // The store starts empty, so zero shows that not even the genuine CA from the text was added.
    // The list is borrowed from the store and must not be freed.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.native_handle()))), 0);
}

}  // namespace
