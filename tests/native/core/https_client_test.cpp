// The HTTPS clients against real peers (the stand-in Dorv and openssl
// s_server): what the pinned client trusts, what it sends, that it ignores
// proxies and redirects, and how each kind of failure is worded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/base/version.hpp"
#include "lib/connection/connection_errors.hpp"
#include "lib/connection/https_client.hpp"
#include "support/doctored_pem.hpp"
#include "support/openssl_server.hpp"
#include "support/process.hpp"
#include "support/stand_in_dorv.hpp"

using namespace morquel;
using morquel::test::OpensslServer;
using morquel::test::StandInDorv;
namespace fs = std::filesystem;

namespace {

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        routes_ = fs::temp_directory_path() / ("https-client-routes-" + std::to_string(getpid()));
        fs::create_directories(routes_);
        // The extra route is written before the start, because the server is given the folder at
        // that moment. It answers with the size and type it received, so a test can see what was
        // sent.
        std::ofstream(routes_ / "echo.js") << R"(
module.exports = (dorv) => {
  dorv.route('PUT', '/api/v1/echo', (req, res, ctx) =>
    dorv.sendJson(res, 201, { size: ctx.body.length, type: req.headers['content-type'] || null },
                  { 'X-Antwoord': 'ja' }));
};)";
        // release() hands the server over to the raw static pointer, so the delete in
        // TearDownTestSuite is what ends its life.
        dorv_ = StandInDorv::start({.route_dirs = {routes_}}).release();
    }
    static void TearDownTestSuite() {
        delete dorv_;
        fs::remove_all(routes_);
    }
    // Several tests compare the exact number of log entries, which only works when each starts
    // with an empty log.
    void SetUp() override { dorv_->reset(); }

    static HttpsClient pinned(const std::string& pem) {
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // client, hence EXPECT.
        auto c = build_pinned_client(pem);
        EXPECT_TRUE(c.ok()) << c.error().full();
        return *c;
    }
    static HttpRequest get(const std::string& url) {
        HttpRequest r;
        r.url = url;
        return r;
    }
    static StandInDorv* dorv_;
    static fs::path routes_;
};
StandInDorv* HttpsClientTest::dorv_ = nullptr;
fs::path HttpsClientTest::routes_;

TEST_F(HttpsClientTest, PinnedClientReachesBothRoutesWithTheAppsUserAgentOnly) {
    auto client = pinned(dorv_->ca_pem());
    for (const char* ep : {"lan", "relay"}) {
        auto r = client.send(get(dorv_->url(ep) + "/health"));
        ASSERT_TRUE(r.ok()) << ep << ": " << r.error().full();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, R"({"status":"ok"})");
        // The name is asked for in capitals to show that header lookup ignores case.
        EXPECT_EQ(r->header("CONTENT-TYPE"), std::optional<std::string>("application/json"));
    }
    // The same pinned CA must also work when the server is addressed by name instead of by the URL
    // it gives out.
    auto local = client.send(get("https://localhost:" + std::to_string(dorv_->port("lan")) + "/health"));
    ASSERT_TRUE(local.ok()) << local.error().full();

    auto log = dorv_->log();
    // Two endpoints plus the localhost request make three entries.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& e : log) {
        SCOPED_TRACE(e["path"].dump());
        EXPECT_EQ(e["headers"]["user-agent"], "MorquelClient/1.2.4");
        EXPECT_FALSE(e["headers"].contains("x-morquel-versie"));
        EXPECT_FALSE(e["headers"].contains("expect"));
    }
}

TEST_F(HttpsClientTest, SendsMethodHeadersAndBody) {
    auto client = pinned(dorv_->ca_pem());
    HttpRequest put;
    put.method = "PUT";
    put.url = dorv_->lan_url() + "/api/v1/echo";
    put.headers = {{"Authorization", "Bearer " + dorv_->token()}, {"Content-Type", "application/octet-stream"}};
    // 3 * 1024 * 1024 is 3145728, the size that both the echo route and the server's log must
    // report.
    put.body = std::string(3 * 1024 * 1024, '\x01');
    auto r = client.send(put);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"size":3145728,"type":"application/octet-stream"})");
    EXPECT_EQ(r->header("x-antwoord"), std::optional<std::string>("ja"));
    EXPECT_EQ(dorv_->log().back()["bodySize"], 3145728);

    // An HTTP error status is an answer, not a failure.
    put.headers = {};
    // Clearing the headers also dropped the bearer token, hence the 401; send still succeeds,
    // because an answer did arrive.
    auto denied = client.send(put);
    ASSERT_TRUE(denied.ok());
    EXPECT_EQ(denied->status, 401);
}

TEST_F(HttpsClientTest, OneClientServesManyThreadsAtOnce) {
    auto client = pinned(dorv_->ca_pem());
    // The threads only count successes and the check follows after the joins. 6 threads of 15
    // requests give 90, half to each endpoint: odd threads use lan, even ones relay.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                auto r = client.send(get(dorv_->url(t % 2 ? "lan" : "relay") + "/health"));
                if (r.ok() && r->status == 200) ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 90);
}

TEST_F(HttpsClientTest, PinnedClientTrustsOnlyItsOwnCa) {
    // Roots from the environment (OpenSSL's default paths) must not count either.
    setenv("SSL_CERT_FILE", dorv_->info()["foreignCa"].get<std::string>().c_str(), 1);
    setenv("SSL_CERT_DIR", fs::path(dorv_->info()["foreignCa"].get<std::string>()).parent_path().c_str(), 1);
    auto ours = pinned(dorv_->ca_pem());
    auto r = ours.send(get(dorv_->url("foreign") + "/health"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe_connect_error(r.error()), kTlsText);

    // The reverse case shows that the foreign endpoint itself works, so the refusal above was
    // about trust and not about a broken server.
    auto theirs = pinned(dorv_->foreign_ca_pem());
    EXPECT_TRUE(theirs.send(get(dorv_->url("foreign") + "/health")).ok());
    EXPECT_FALSE(theirs.send(get(dorv_->lan_url() + "/health")).ok());
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST_F(HttpsClientTest, EachFailureHasItsOwnText) {
    auto client = pinned(dorv_->ca_pem());
    // An https URL on a port that speaks plain HTTP: the connection is made, but the TLS handshake
    // cannot succeed.
    const std::string plain_as_https = "https://127.0.0.1:" + std::to_string(dorv_->port("plain"));
    struct Case {
        const char* name;
        std::string url;
        std::string text;
        std::optional<std::chrono::milliseconds> timeout;
    } cases[] = {
        {"foreign CA", dorv_->url("foreign"), kTlsText, {}},
        {"wrong host name", dorv_->url("wronghost"), kCertificateNameText, {}},
        {"plain HTTP on an https URL", plain_as_https, kTlsText, {}},
        {"closed port", "https://127.0.0.1:" + std::to_string(dorv_->closed_port()), refused_text(), {}},
        {"unresolvable host", "https://dorv-bestaat-niet.invalid:8443", kNotFoundText, {}},
        {"silent listener", dorv_->url("silent"), kTimeoutText, std::chrono::milliseconds(400)},
    };
    for (const auto& c : cases) {
        HttpRequest req = get(c.url + "/health");
        // Only the silent listener sets a limit of its own, to keep the wait at 400 ms; for the
        // others the field stays empty.
        req.timeout = c.timeout;
        auto r = client.send(req);
        ASSERT_FALSE(r.ok()) << c.name;
        // The kind is checked apart from the text, because callers can tell a transport failure
        // from other errors by it.
        ASSERT_TRUE(r.error().is<TransportError>()) << c.name;
        EXPECT_EQ(describe_connect_error(r.error()), c.text) << c.name << ": " << r.error().full();
    }
}

TEST_F(HttpsClientTest, ResetAndHangAreTheGeneralTextAndTimeOut) {
    auto client = pinned(dorv_->ca_pem());
    // The two planned answers are used up in order: the first request is reset, the second is left
    // hanging.
    dorv_->add_fault({{"path", "/health"}, {"responses", {{{"reset", true}}, {{"hang", true}}}}});
    auto reset = client.send(get(dorv_->lan_url() + "/health"));
    ASSERT_FALSE(reset.ok());
    EXPECT_EQ(describe_connect_error(reset.error()), kGeneralConnectText) << reset.error().full();
    HttpRequest req = get(dorv_->lan_url() + "/health");
    req.timeout = std::chrono::milliseconds(300);
    auto hang = client.send(req);
    ASSERT_FALSE(hang.ok());
    EXPECT_EQ(describe_connect_error(hang.error()), kTimeoutText);
}

TEST_F(HttpsClientTest, ConnectLimitEndsASilentHandshakeBeforeTheRequestLimit) {
    ClientBuilder b;
    set_client_user_agent(b);
    b.system_proxy = false;
    b.builtin_roots = false;
    b.root_pems = {dorv_->ca_pem()};
    // An hour for the request: only the connect limit can end the handshake
    // within the test's life.
    b.request_timeout = std::chrono::hours(1);
    // The silent endpoint never answers the handshake, so this limit has to cover the TLS
    // handshake as well as the TCP connection.
    b.connect_timeout = std::chrono::milliseconds(300);
    auto client = build_client(b);
    ASSERT_TRUE(client.ok());
    auto r = client->send(get(dorv_->url("silent") + "/health"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe_connect_error(r.error()), kTimeoutText);
}

TEST_F(HttpsClientTest, ProxiesFromTheEnvironmentAreNotUsed) {
    // Nothing listens on this port, so a request that went through the proxy would be refused.
    // Success therefore means that the proxy was ignored.
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(dorv_->closed_port());
    for (const char* var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
        setenv(var, dead_proxy.c_str(), 1);
    // An exception for local addresses could bypass the proxy and let the test pass for the wrong
    // reason.
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    auto pinned_r = pinned(dorv_->ca_pem()).send(get(dorv_->lan_url() + "/health"));
    auto first = build_first_contact_client()->send(get(dorv_->relay_url() + "/health"));
    // The variables are unset before the assertions, since a failing ASSERT leaves the test at
    // once and would pass the dead proxy on to later tests.
    for (const char* var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
        unsetenv(var);
    ASSERT_TRUE(pinned_r.ok()) << pinned_r.error().full();
    ASSERT_TRUE(first.ok()) << first.error().full();
    EXPECT_EQ(dorv_->log().size(), 2u);
}

TEST_F(HttpsClientTest, RedirectsAreNotFollowed) {
    // The redirect points to the other endpoint, where /health would answer 200. Following it
    // would change the status and add a second log entry.
    dorv_->add_fault({{"path", "/api/v1/x"},
                      {"responses", {{{"status", 307}, {"headers", {{"Location", dorv_->relay_url() + "/health"}}}}}}});
    HttpRequest req = get(dorv_->lan_url() + "/api/v1/x");
    req.headers = {{"Authorization", "Bearer " + dorv_->token()}};
    auto r = pinned(dorv_->ca_pem()).send(req);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 307);
    auto log = dorv_->log();
    // One entry, on lan, shows that the request and its bearer token did not go on to the
    // redirect's address.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["endpoint"], "lan");
}

TEST_F(HttpsClientTest, FirstContactAcceptsAnyCertificateButStillNeedsTls) {
    auto client = build_first_contact_client();
    ASSERT_TRUE(client.ok());
    // The last two would be refused by the pinned client, one for its CA and one for its host
    // name.
    for (const char* ep : {"lan", "foreign", "wronghost"}) {
        auto r = client->send(get(dorv_->url(ep) + "/health"));
        ASSERT_TRUE(r.ok()) << ep << ": " << r.error().full();
        EXPECT_EQ(r->status, 200);
    }
    // Only the certificate checks are dropped. A peer that does not speak TLS still fails in the
    // handshake.
    auto plain = client->send(get("https://127.0.0.1:" + std::to_string(dorv_->port("plain")) + "/health"));
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(describe_connect_error(plain.error()), kTlsText);
    EXPECT_EQ(dorv_->log()[0]["headers"]["user-agent"], "MorquelClient/1.2.4");
}

// Each request takes at most its cap of an answer's body, announced or not.
TEST_F(HttpsClientTest, AnswerBodiesStopAtTheRequestsCap) {
    auto client = pinned(dorv_->ca_pem());
    // 64 * 1024 is 65536 bytes, which the error text gives as 64 KiB. The cases sit at the cap and
    // one byte above it, because a body of exactly the cap must still fit.
    const std::size_t cap = 64 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        bool announced;  // Content-Length sent, or chunked
        bool fits;
    } cases[] = {
        {"exactly the cap, announced", cap, true, true},    {"exactly the cap, chunked", cap, false, true},
        {"one byte more, announced", cap + 1, true, false}, {"one byte more, chunked", cap + 1, false, false},
        {"far more, chunked", 16 * cap, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the answer planned for the previous case, so that each request gets the body
        // made for it.
        dorv_->clear_faults();
        Json headers = Json::object();
        // With the header the size is known before the body arrives. Without it the answer is
        // chunked, and the client can only find out by counting the bytes it receives.
        if (c.announced) headers["content-length"] = std::to_string(c.size);
        dorv_->add_fault(
            {{"path", "/groot"},
             {"responses", {{{"status", 200}, {"headers", headers}, {"rawBody", std::string(c.size, 'x')}}}}});
        HttpRequest req = get(dorv_->lan_url() + "/groot");
        req.max_body = cap;
        auto r = client.send(req);
        if (c.fits) {
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_EQ(r->body.size(), c.size);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), "het antwoord is groter dan 64 KiB en is afgebroken");
        const auto* kind = r.error().find<TransportError>();
        ASSERT_NE(kind, nullptr);
        // The flag sets an answer that was cut off for its size apart from other transport errors
        // of the same type.
        EXPECT_TRUE(kind->too_large);
    }
    // A request that sets no cap of its own gets 1 << 20 = 1048576 bytes, which the text gives as
    // 1 MiB.
    EXPECT_EQ(HttpRequest{}.max_body, std::size_t{1} << 20);
    EXPECT_EQ(body_too_large_text(1 << 20), "het antwoord is groter dan 1 MiB en is afgebroken");
}

// The pinned client never hands libcurl a text it has not read itself: a CA
// hidden from the fingerprint fails the build instead of being trusted.
TEST_F(HttpsClientTest, PinnedClientRefusesADoctoredCaText) {
    const std::string doctored =
        morquel::test::doctored_ca_pem(dorv_->ca_pem(), dorv_->info()["foreignCa"].get<std::string>());
    const fs::path file = fs::temp_directory_path() / ("doctored-" + std::to_string(getpid()) + ".pem");
    std::ofstream(file) << doctored;
    // libcurl with OpenSSL, given the text as it is, trusts the hidden CA.
    auto raw = morquel::test::run_process({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                           file.string(), dorv_->url("foreign") + "/health"});
    // Removed before the check, so that the file is gone whether or not curl got its answer.
    fs::remove(file);
    // This proves that the doctored text really carries a CA that works. Without it, the refusal
    // below might only mean that the text was broken.
    ASSERT_EQ(raw.out, "200") << raw.err;

    auto c = build_pinned_client(doctored);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().outer(), "gepinde client bouwen");
    EXPECT_NE(c.error().full().find("geen BEGIN/END CERTIFICATE-regel en geen base64"), std::string::npos);
}

TEST(HttpsClientBuild, RefusesATextWithoutCertificate) {
    // An empty text, a text that is not PEM, and one with the right marker lines around a body far
    // too short for a certificate. Each must fail while the client is built, not at the first
    // request.
    for (const std::string pem : {"", "geen pem", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"}) {
        auto c = build_pinned_client(pem);
        ASSERT_FALSE(c.ok()) << pem;
        EXPECT_EQ(c.error().outer(), "gepinde client bouwen");
    }
}

TEST_F(HttpsClientTest, AgainstOpensslSServer) {
    const fs::path certs = fs::path(dorv_->info()["dir"].get<std::string>()) / "certs";
    auto client = pinned(dorv_->ca_pem());
    {
        // Each server lives in its own block and is destroyed before the next one starts.
        OpensslServer good({"-cert", certs / "leaf.pem", "-key", certs / "leaf.key"});
        auto r = client.send(get("https://127.0.0.1:" + std::to_string(good.port()) + "/"));
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("s_server"), std::string::npos);
    }
    {
        OpensslServer wrong({"-cert", certs / "wrong-host.pem", "-key", certs / "wrong-host.key"});
        auto r = client.send(get("https://127.0.0.1:" + std::to_string(wrong.port()) + "/"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(describe_connect_error(r.error()), kCertificateNameText) << r.error().full();
    }
    {
        OpensslServer foreign({"-cert", certs / "foreign-leaf.pem", "-key", certs / "foreign-leaf.key"});
        auto r = client.send(get("https://127.0.0.1:" + std::to_string(foreign.port()) + "/"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(describe_connect_error(r.error()), kTlsText) << r.error().full();
    }
}

// Errors that do not come from our clients are worded by the markers in their
// chain, in the same order.
TEST(DescribeConnectError, MarkersInTheChain) {
    // The order matters when a text fits more than one group: "Connection refused, unknown
    // certificate" gets the TLS text, so certificate markers go before a refused connection.
    // "NODENAME" and "Connection Refused" show that case is ignored, and the wrapped errors that
    // added context does not hide a marker.
    struct Case {
        Error error;
        std::string text;
    } cases[] = {
        {Error("invalid peer certificate: NotValidForName").context("claim"), kCertificateNameText},
        {Error("certificate not valid for name \"x\""), kCertificateNameText},
        {Error("received fatal alert: HandshakeFailure (TLS)"), kTlsText},
        {Error("tcp connect error: Connection refused, unknown certificate"), kTlsText},
        {Error("dns error: failed to lookup address information").context("verbinden"), kNotFoundText},
        {Error("NODENAME nor servname provided"), kNotFoundText},
        {Error("Connection Refused (os error 111)").context("a").context("b"), refused_text()},
        {Error("iets anders"), kGeneralConnectText},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_connect_error(c.error), c.text) << c.error.full();
    EXPECT_EQ(refused_text(),
              "De Dorv is niet bereikbaar op dit adres. Controleer of de Dorv aanstaat en of het adres klopt — "
              "inclusief het poortnummer, meestal :8443 (bijvoorbeeld https://morquel-dorv.local:8443).");
}

}  // namespace
