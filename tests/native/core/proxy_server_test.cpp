// The loopback proxy against the stand-in Dorv, with libcurl playing the page:
// admission by prefix, CORS, forwarding and its headers, limits, routes and
// fall-back, the status path, streaming both ways, the keychain's 503 and stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "lib/base/json.hpp"
#include "proxy/proxy_server.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/openssl_server.hpp"
#include "support/proxy_fixture.hpp"
#include "support/stand_in_dorv.hpp"

namespace morquel::test {
namespace {

using namespace std::chrono_literals;
using proxy::ProxyConfig;
using proxy::ProxyRoute;
using proxy::ProxyTimings;
using proxy::TokenRead;
using Clock = std::chrono::steady_clock;

std::string sha256_hex(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A plain socket to the proxy, for HTTP spoken by hand.
int connect_to(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// How many echo answers a page connection's bytes hold.
std::size_t echo_answers(const std::string& all) {
    std::size_t n = 0;
    for (auto i = all.find("\"remotePort\""); i != std::string::npos; i = all.find("\"remotePort\"", i + 1)) ++n;
    return n;
}

// Sends a request on a kept page connection and reads until `all` holds
// `want` echo answers (or the proxy closes).
void ask_echo(int fd, const std::string& req, std::string& all, std::size_t want) {
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    char buf[4096];
    while (echo_answers(all) < want) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
}

class ProxyServerTest : public StandInProxySuite {
protected:
    static ProxyTimings quick() {
        ProxyTimings t;
        t.connect = 1000ms;
        t.safe_request = 600ms;
        t.status_probe = 600ms;
        return t;
    }

    void start(ProxyTimings t = quick(), std::optional<TokenRead> token = std::nullopt,
               std::function<TokenRead()> reread = {}) {
        ProxyConfig cfg;
        cfg.reread_token = std::move(reread);
        cfg.timings = t;
        StandInProxySuite::start(std::move(cfg), std::move(token));
    }

    HttpResult get(const std::string& path, std::vector<std::string> headers = {}) {
        return http_call({.method = "GET", .url = base() + path, .headers = std::move(headers)});
    }
    static Json json(const HttpResult& r) {
        auto j = parse_json(r.body);
        EXPECT_TRUE(j) << r.body;
        return j ? *j : Json();
    }
    static std::vector<std::string> endpoints_seen(const std::string& path) {
        std::vector<std::string> out;
        for (auto& e : dorv_->log())
            if (e["path"] == path) out.push_back(e["endpoint"]);
        return out;
    }
};

TEST_F(ProxyServerTest, OnlyThePrefixWithTheRightTokenGetsThrough) {
    start();
    const std::string tok = proxy_->token();
    std::string wrong_last = tok;
    wrong_last.back() = wrong_last.back() == '0' ? '1' : '0';
    struct Case {
        std::string target;
        long status;                // 0: forwarded, whatever the Dorv answers
        std::string upstream_path;  // what the Dorv saw, when forwarded
        std::string upstream_query;
    } cases[] = {
        {"/p/" + tok, 0, "/", ""},
        {"/p/" + tok + "/api/v1/test/echo/a/b?x=1&y=%20z", 200, "/api/v1/test/echo/a/b", "x=1&y=%20z"},
        {"/p/" + tok + "x/api/v1/test/echo", 403, "", ""},
        {"/p/" + wrong_last + "/api/v1/test/echo", 403, "", ""},
        {"/p/" + tok.substr(0, 31), 403, "", ""},
        {"/api/v1/test/echo", 403, "", ""},
        {"/", 403, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        dorv_->clear_log();
        auto r = http_call({.url = "http://" + proxy_->address() + c.target, .headers = {"Origin: morquel://app"}});
        ASSERT_EQ(r.error, "") << c.target;
        if (c.status) {
            EXPECT_EQ(r.status, c.status) << c.target;
        }
        auto log = dorv_->log();
        if (c.status == 403) {
            EXPECT_EQ(r.body, "Verboden");
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
            EXPECT_FALSE(r.header("access-control-allow-origin")) << "403 zonder CORS: " << c.target;
            EXPECT_TRUE(log.empty()) << c.target;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.target;
            EXPECT_EQ(log[0]["path"], c.upstream_path);
            EXPECT_EQ(r.header("access-control-allow-origin"), "morquel://app");
            if (!c.upstream_query.empty()) {
                EXPECT_EQ(json(r)["rawQuery"], c.upstream_query);
            }
        }
    }
}

TEST_F(ProxyServerTest, PreflightFromAnAllowedOriginIsAnsweredHereInOrder) {
    start();
    for (std::string path : {"/api/v1/test/echo", "/__morquel/verbinding", ""}) {
        dorv_->clear_log();
        auto r = http_call({.method = "OPTIONS",
                            .url = base() + path,
                            .headers = {"Origin: morquel://app", "Access-Control-Request-Method: POST",
                                        "Access-Control-Request-Headers: content-type, x-morquel-versie"}});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.status, 204) << path;
        EXPECT_EQ(r.body, "");
        std::vector<std::string> want = {"access-control-allow-origin",         "vary",
                                         "access-control-expose-headers",       "access-control-allow-methods",
                                         "access-control-allow-headers",        "access-control-max-age",
                                         "access-control-allow-private-network"};
        auto names = r.header_names();
        ASSERT_GE(names.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + want.size()), want);
        EXPECT_EQ(r.header("access-control-allow-origin"), "morquel://app");
        EXPECT_EQ(r.header("vary"), "Origin");
        EXPECT_EQ(r.header("access-control-expose-headers"), "X-Morquel-Bestandsnaam, Content-Disposition");
        EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, PATCH, OPTIONS");
        EXPECT_EQ(r.header("access-control-allow-headers"), "content-type, x-morquel-versie");
        EXPECT_EQ(r.header("access-control-max-age"), "600");
        EXPECT_EQ(r.header("access-control-allow-private-network"), "true");
        EXPECT_TRUE(dorv_->log().empty()) << "preflight doorgestuurd: " << path;
    }
    // Without Access-Control-Request-Headers the default list is offered.
    auto r = http_call({.method = "OPTIONS", .url = base() + "/x", .headers = {"Origin: morquel://app"}});
    EXPECT_EQ(r.header("access-control-allow-headers"), "Authorization, Content-Type");
}

TEST_F(ProxyServerTest, TheDorvsCorsAnswerIsReplacedForOurPage) {
    start();
    // OPTIONS without an Origin is no preflight: the Dorv answers it.
    auto r = http_call({.method = "OPTIONS", .url = base() + "/api/v1/test/echo"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r)["method"], "OPTIONS");
    EXPECT_FALSE(r.header("access-control-allow-origin"));
    EXPECT_FALSE(r.header("vary"));

    // The Dorv's own CORS answer is replaced for our page, and kept from a
    // request without an Origin.
    const std::string q = "/api/v1/test/echo?header=access-control-allow-origin:*&header=vary:Accept";
    auto mine = get(q, {"Origin: morquel://app"});
    EXPECT_EQ(mine.header_count("access-control-allow-origin"), 1u);
    EXPECT_EQ(mine.header("access-control-allow-origin"), "morquel://app");
    EXPECT_EQ(mine.header("vary"), "Origin");
    auto none = get(q);
    EXPECT_FALSE(none.header("access-control-allow-origin"));
    EXPECT_EQ(none.header("vary"), "Accept");
}

TEST_F(ProxyServerTest, HeadersOnTheWayToTheDorvAndBack) {
    start();
    auto r = http_call({.method = "POST",
                        .url = base() + "/api/v1/test/echo?header=keep-alive:timeout%3D5"
                                        "&header=upgrade:h2c&header=proxy-authenticate:Basic"
                                        "&header=x-morquel-bestandsnaam:verslag.pdf",
                        .headers = {"X-Morquel-Versie: web-1.4", "Keep-Alive: timeout=9", "TE: trailers",
                                    "Upgrade: websocket", "Proxy-Authorization: Basic eDp5", "Expect: 100-continue",
                                    "Content-Type: application/json", "X-Extra: een", "X-Extra: twee"},
                        .body = std::string(R"({"a":1})")});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 200);
    auto j = json(r);
    const auto& h = j["headers"];
    EXPECT_EQ(h["x-morquel-versie"], "app-1.2.4");
    for (const char* gone : {"keep-alive", "te", "upgrade", "proxy-authorization", "expect", "transfer-encoding"})
        EXPECT_FALSE(h.contains(gone)) << gone;
    EXPECT_EQ(h["host"], dorv_->lan_url().substr(8));
    EXPECT_EQ(h["content-type"], "application/json");
    EXPECT_EQ(h["content-length"], "7");
    EXPECT_EQ(h["authorization"], "Bearer " + dorv_->token());
    EXPECT_EQ(j["bodySha256"], sha256_hex(R"({"a":1})"));
    int extras = 0;
    for (auto& kv : j["rawHeaders"]) extras += kv[0] == "X-Extra" || kv[0] == "x-extra";
    EXPECT_EQ(extras, 2);
    // Back to the page: hop-by-hop headers gone, the others kept.
    EXPECT_FALSE(r.header("upgrade"));
    EXPECT_FALSE(r.header("proxy-authenticate"));
    EXPECT_NE(r.header("keep-alive"), std::optional<std::string>("timeout=5"));
    EXPECT_EQ(r.header("x-morquel-bestandsnaam"), "verslag.pdf");
    EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(ProxyServerTest, WhichTokenTheDorvGets) {
    struct Case {
        std::optional<std::string> auth;
        bool stored;  // proxy has a stored token
        std::optional<std::string> sent;
    } cases[] = {
        {std::nullopt, true, "Bearer " + dorv_->token()},    {"Bearer ", true, "Bearer " + dorv_->token()},
        {"Bearer eigen-token", true, "Bearer eigen-token"},  {"bearer eigen-token", true, "Bearer eigen-token"},
        {"Basic eDp5", true, "Bearer " + dorv_->token()},    {std::nullopt, false, std::nullopt},
        {"Bearer eigen-token", false, "Bearer eigen-token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth.value_or("(geen Authorization)") + (c.stored ? ", token bewaard" : ", geen token"));
        proxy_.reset();
        start(quick(), c.stored ? TokenRead{dorv_->token(), std::nullopt} : TokenRead{});
        std::vector<std::string> h;
        if (c.auth) h.push_back("Authorization: " + *c.auth);
        auto r = get("/api/v1/test/echo", h);
        ASSERT_EQ(r.status, 200);
        auto sent = json(r)["headers"];
        if (c.sent)
            EXPECT_EQ(sent["authorization"], *c.sent) << c.auth.value_or("<geen>");
        else
            EXPECT_FALSE(sent.contains("authorization"));
    }
}

TEST_F(ProxyServerTest, ALockedKeyringGives503NotARevokedPairing) {
    std::atomic<int> rereads{0};
    std::atomic<bool> unlocked{false};
    ProxyTimings t = quick();
    t.token_retry = 0ms;
    start(t, TokenRead{std::nullopt, std::string("sleutelbos vergrendeld")}, [&] {
        ++rereads;
        if (unlocked) return TokenRead{dorv_->token(), std::nullopt};
        return TokenRead{std::nullopt, std::string("sleutelbos vergrendeld")};
    });
    auto r = get("/api/v1/test/echo", {"Origin: morquel://app"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("access-control-allow-origin"), "morquel://app");
    auto detail = json(r)["detail"].get<std::string>();
    EXPECT_NE(detail.find("sleutelbos"), std::string::npos) << detail;
    // So does an upload large enough to go on while it arrives.
    auto upload = http_call({.method = "PUT", .url = base() + "/api/v1/test/echo", .body = std::string(1u << 20, 'u')});
    EXPECT_EQ(upload.status, 503) << upload.error;
    EXPECT_TRUE(endpoints_seen("/api/v1/test/echo").empty()) << "zonder token doorgestuurd";
    EXPECT_GE(rereads.load(), 1);

    // A request that brings its own token still passes; the status path needs none.
    EXPECT_EQ(get("/api/v1/test/echo", {"Authorization: Bearer eigen"}).status, 200);
    EXPECT_EQ(get("/__morquel/verbinding").status, 200);

    // Once the keyring opens, the next request carries the stored token.
    unlocked = true;
    auto ok = get("/api/v1/test/echo");
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(json(ok)["headers"]["authorization"], "Bearer " + dorv_->token());
}

TEST_F(ProxyServerTest, BodyLimitIs32MiBExactly) {
    start();
    const std::string limit(33'554'432, 'a');
    auto ok = http_call({.method = "PUT", .url = base() + "/api/v1/test/echo", .body = limit});
    ASSERT_EQ(ok.error, "");
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(json(ok)["bodySize"], 33'554'432);
    EXPECT_EQ(json(ok)["bodySha256"], sha256_hex(limit));

    dorv_->clear_log();
    auto declared = http_call({.method = "PUT",
                               .url = base() + "/api/v1/test/echo",
                               .headers = {"Origin: morquel://app"},
                               .body = limit + "b"});
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.body, "Verzoek te groot");
    EXPECT_EQ(declared.header("access-control-allow-origin"), "morquel://app");

    // A list of one length twice: the declared-size rule does not read it, the
    // parser does; the body must not be read past the limit all the same.
    {
        int fd = connect_to(proxy_->address());
        ASSERT_GE(fd, 0);
        const std::string req = "PUT /p/" + proxy_->token() +
                                "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() +
                                "\r\n"
                                "Content-Length: 33554433, 33554433\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        std::string answer;
        char buf[4096];
        for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
    }

    // Chunked, so only the reading finds out.
    auto chunked = http_call({.method = "POST",
                              .url = base() + "/api/v1/test/echo",
                              .headers = {"Transfer-Encoding: chunked"},
                              .body = limit + "b"});
    EXPECT_EQ(chunked.status, 413);
    EXPECT_TRUE(dorv_->log().empty());
}

// Large bodies one after another, smaller after larger: each reaches the Dorv
// as sent, whatever memory the one before it left behind.
TEST_F(ProxyServerTest, LargeBodiesInTurnArriveAsSent) {
    start();
    struct Case {
        const char* name;
        std::size_t size;
        char fill;
    } cases[] = {{"3 MiB", 3u << 20, 'a'},
                 {"kleiner daarna", (2u << 20) + 1, 'b'},
                 {"groter daarna", 5u << 20, 'c'},
                 {"net onder de pool", (1u << 20) - 1, 'd'},
                 {"weer 2 MiB", 2u << 20, 'e'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.size, c.fill);
        body.front() = '<';
        body.back() = '>';
        auto r = http_call({.method = "POST", .url = base() + "/api/v1/test/echo", .body = body});
        ASSERT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(json(r)["bodySize"], c.size);
        EXPECT_EQ(json(r)["bodySha256"], sha256_hex(body));
    }
}

TEST_F(ProxyServerTest, ASafeRequestMovesOnWhenTheLanRouteKeepsSilent) {
    start();
    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {{{"hang", true}}}}});
    auto t0 = Clock::now();
    auto r = get("/api/v1/test/echo");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r)["headers"]["host"], dorv_->relay_url().substr(8));
    EXPECT_GE(ms_since(t0), 550);  // the injected 600 ms limit, not at once
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan", "relay"}));
    EXPECT_EQ(proxy_->preferred_route(), 1u);
}

TEST_F(ProxyServerTest, UnsafeRequestsMoveOnOnlyWhenNoConnectionWasMade) {
    start();
    dorv_->set_mode("lan", "refuse");
    auto refused = http_call({.method = "POST", .url = base() + "/api/v1/test/echo", .body = std::string("x")});
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"relay"}));
    dorv_->set_mode("lan", "normal");

    dorv_->clear_log();
    proxy_->set_preferred_route(0);
    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {{{"reset", true}}}}});
    auto reset = http_call({.method = "POST",
                            .url = base() + "/api/v1/test/echo",
                            .headers = {"Origin: morquel://app"},
                            .body = std::string("x")});
    EXPECT_EQ(reset.status, 502);
    EXPECT_EQ(reset.body, "Dorv onbereikbaar");
    EXPECT_EQ(reset.header("access-control-allow-origin"), "morquel://app");
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan"}));

    // The same failure on a GET is retried on the relay.
    dorv_->clear_log();
    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {{{"reset", true}}}}});
    EXPECT_EQ(get("/api/v1/test/echo").status, 200);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan", "relay"}));

    // A Dorv error status is an answer, not a reason to try elsewhere.
    dorv_->clear_log();
    proxy_->set_preferred_route(0);
    EXPECT_EQ(get("/api/v1/test/echo?status=500").status, 500);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan"}));
}

// A large body of an unsafe request goes on to the Dorv while the page still
// sends it, with the answers of a body read whole, whichever side fails.
TEST_F(ProxyServerTest, ALargeUploadGoesOnAsItArrives) {
    start();
    // More than the sockets' buffers hold, so the page is still sending when
    // the Dorv drops it.
    std::string body(24u << 20, 'q');
    body.front() = '<';
    body.back() = '>';
    // A page that sends the head and `count` bytes of the body (then ends its
    // side when that is not all), and only then reads the answer to its end.
    auto page_sends = [&](std::size_t count) {
        int fd = connect_to(proxy_->address());
        EXPECT_GE(fd, 0);
        const std::string part =
            "POST /p/" + proxy_->token() + "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n" +
            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, count);
        for (std::size_t sent = 0; sent < part.size();) {
            ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                ::close(fd);
                return std::string("verzenden mislukt: ") + std::strerror(errno);
            }
            sent += static_cast<std::size_t>(n);
        }
        if (count < body.size()) ::shutdown(fd, SHUT_WR);
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return answer;
    };

    // No connection to the LAN route: the relay gets all of it.
    dorv_->set_mode("lan", "refuse");
    auto moved = http_call({.method = "POST", .url = base() + "/api/v1/test/echo", .body = body});
    ASSERT_EQ(moved.status, 200) << moved.error;
    EXPECT_EQ(json(moved)["bodySha256"], sha256_hex(body));
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"relay"}));
    dorv_->set_mode("lan", "normal");

    // The Dorv drops it after the connection was made: no second try, and the
    // page, still sending, gets the 502 rather than a broken connection.
    dorv_->clear_log();
    proxy_->set_preferred_route(0);
    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {{{"reset", true}}}}});
    auto dropped = page_sends(body.size());
    EXPECT_EQ(dropped.rfind("HTTP/1.1 502", 0), 0u) << dropped.substr(0, 200);
    EXPECT_TRUE(dropped.ends_with("Dorv onbereikbaar")) << dropped.substr(0, 200);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan"}));

    // The page stops after 1 MiB: it gets no answer, the Dorv never a whole
    // request, and the next upload passes.
    dorv_->clear_log();
    EXPECT_EQ(page_sends(1u << 20), "");
    auto whole = http_call({.method = "POST", .url = base() + "/api/v1/test/echo", .body = body});
    ASSERT_EQ(whole.status, 200) << whole.error;
    EXPECT_EQ(json(whole)["bodySha256"], sha256_hex(body));
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan"}));
}

// Two proxies, so neither half depends on how fast the machine is: one whose
// reset never comes during the test, one whose reset comes almost at once.
TEST_F(ProxyServerTest, ThePreferredRouteIsKeptThenReset) {
    auto to_relay = [&] {
        dorv_->set_mode("lan", "refuse");
        EXPECT_EQ(get("/api/v1/test/echo").status, 200);
        dorv_->set_mode("lan", "normal");
        dorv_->clear_log();
    };
    ProxyTimings t = quick();
    t.reset_every = std::chrono::hours(1);
    start(t);
    to_relay();
    EXPECT_EQ(proxy_->preferred_route(), 1u);
    EXPECT_EQ(get("/api/v1/test/echo").status, 200);
    EXPECT_EQ(get("/api/v1/test/echo").status, 200);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"relay", "relay"}));

    proxy_.reset();
    t.reset_every = 50ms;
    start(t);
    to_relay();
    EXPECT_TRUE(eventually([&] { return proxy_->preferred_route() == 0; }));
    dorv_->clear_log();
    EXPECT_EQ(get("/api/v1/test/echo").status, 200);
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan"}));
}

TEST_F(ProxyServerTest, ConnectionStatusPath) {
    start();
    auto up = get("/__morquel/verbinding", {"Origin: morquel://app"});
    EXPECT_EQ(up.status, 200);
    EXPECT_EQ(up.body, R"({"verbonden":true,"route":"LAN"})");
    EXPECT_EQ(up.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(up.header("access-control-allow-origin"), "morquel://app");
    auto probe = dorv_->log();
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0]["path"], "/health");
    EXPECT_FALSE(probe[0]["headers"].contains("authorization"));
    EXPECT_FALSE(probe[0]["headers"].contains("x-morquel-versie"));
    EXPECT_EQ(probe[0]["headers"]["user-agent"], "MorquelClient/1.2.4");

    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/health"}, {"responses", {{{"status", 503}}}}});
    EXPECT_EQ(get("/__morquel/verbinding").body, R"({"verbonden":true,"route":"relay"})");
    EXPECT_EQ(proxy_->preferred_route(), 1u);

    dorv_->set_mode("relay", "silent");
    dorv_->set_mode("lan", "refuse");
    // The silent relay is given up after the probe limit: an answer comes at all.
    auto down = get("/__morquel/verbinding?x=1");
    EXPECT_EQ(down.error, "");
    EXPECT_EQ(down.status, 200);
    EXPECT_EQ(down.body, R"({"verbonden":false,"route":null})");
}

// Sends raw bytes on a fresh page connection and reads until the proxy closes.
std::string exchange_raw(const std::string& address, const std::string& bytes) {
    int fd = connect_to(address);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return all;
}

// A head that does not parse is refused like a wrong path, never just closed;
// the Dorv hears nothing of it.
TEST_F(ProxyServerTest, AHeadThatDoesNotParseGets403) {
    start();
    const std::string p = "/p/" + proxy_->token();
    const std::string heads[] = {
        "GET " + p + "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() +
            "\r\nEen regel zonder dubbele punt\r\n\r\n",
        "GET " + p + "/\x01 HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n",
        "G(T " + p + " HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n",
        "GET " + p + " HTTP/1.1\r\nHost: " + proxy_->address() + "\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
    };
    for (const auto& head : heads) {
        SCOPED_TRACE(head.substr(0, 60));
        dorv_->clear_log();
        auto answer = exchange_raw(proxy_->address(), head);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\n\r\nVerboden"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("Access-Control"), std::string::npos);
        EXPECT_TRUE(dorv_->log().empty());
    }
}

// The proxy's own answers to a HEAD request carry their head only, with the
// length the body would have had.
TEST_F(ProxyServerTest, OwnAnswersToAHeadRequestHaveNoBody) {
    start();
    const std::string p = "/p/" + proxy_->token();
    struct Case {
        std::string head;
        const char* status;
        std::size_t length;
    };
    const Case cases[] = {
        {"HEAD /p/wrong HTTP/1.1\r\nHost: " + proxy_->address() + "\r\nConnection: close\r\n\r\n", "403", 8},
        {"HEAD " + p + "/__morquel/verbinding HTTP/1.1\r\nHost: " + proxy_->address() + "\r\nConnection: close\r\n\r\n",
         "200", std::string(R"({"verbonden":true,"route":"LAN"})").size()},
        {"HEAD " + p + "/x HTTP/1.1\r\nHost: " + proxy_->address() +
             "\r\nConnection: close\r\nContent-Length: 33554433\r\n\r\n",
         "413", std::string("Verzoek te groot").size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 50));
        auto answer = exchange_raw(proxy_->address(), c.head);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << answer;
        auto end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << answer;
        EXPECT_EQ(answer.size(), end + 4) << "a body follows the head: " << answer;
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(c.length) + "\r\n"), std::string::npos) << answer;
    }

    // The same status path over a kept connection: the next answer starts
    // right behind the head, as a page's parser expects.
    auto both = exchange_raw(proxy_->address(),
                             "HEAD " + p + "/__morquel/verbinding HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n" +
                                 "GET " + p + "/__morquel/verbinding HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n" +
                                 "Connection: close\r\n\r\n");
    auto second = both.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_EQ(both.find("\r\n\r\n") + 4, second) << both;
    EXPECT_EQ(both.substr(both.size() - 32), R"({"verbonden":true,"route":"LAN"})");
}

TEST_F(ProxyServerTest, TheCaIsTheOnlyTrustAndTheHostNameCounts) {
    for (const char* ep : {"foreign", "wronghost"}) {
        ProxyConfig cfg;
        cfg.routes = {{"LAN", dorv_->url(ep)}};
        cfg.ca_pem = dorv_->ca_pem();
        cfg.timings = quick();
        auto p = proxy::start_proxy_server(std::move(cfg));
        ASSERT_TRUE(p);
        auto r = http_call({.url = "http://" + (*p)->address() + "/p/" + (*p)->token() + "/health"});
        EXPECT_EQ(r.status, 502) << ep;
        EXPECT_EQ(r.body, "Dorv onbereikbaar") << ep;
    }
    ProxyConfig none;
    none.routes = {{"LAN", dorv_->lan_url()}};
    none.ca_pem = "geen certificaat";
    auto p = proxy::start_proxy_server(std::move(none));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().full(), "CA-cert bevat geen certificaat (PEM met 'BEGIN CERTIFICATE' verwacht)");
    ProxyConfig empty;
    empty.ca_pem = dorv_->ca_pem();
    EXPECT_EQ(proxy::start_proxy_server(std::move(empty)).error().full(), "de proxy heeft minstens één upstream nodig");
}

// Each request below comes on a page connection of its own, and so goes out
// on an upstream connection of its own: the first one to each server is a full
// handshake, the next two resume the two sessions it brought (each once), and
// a new proxy (as after a new pairing) starts without sessions.
TEST_F(ProxyServerTest, NewConnectionsResumeATlsSessionOfTheSameServer) {
    start();
    auto resumed = [&](std::size_t route) {
        proxy_->set_preferred_route(route);
        auto r = get("/api/v1/test/echo");
        EXPECT_EQ(r.status, 200) << r.error;
        return json(r)["tlsResumed"] == true;
    };
    EXPECT_FALSE(resumed(0));
    EXPECT_TRUE(resumed(0));
    EXPECT_TRUE(resumed(0));
    EXPECT_FALSE(resumed(1)) << "een sessie van de LAN-route bij de relay";
    EXPECT_TRUE(resumed(1));
    start();
    EXPECT_FALSE(resumed(0)) << "een sessie van de vorige proxy";
}

// openssl s_server as the peer: without SNI it shows a certificate for another
// host, with SNI "localhost" the right one; so only a client that sends SNI and
// checks the name gets through.
TEST_F(ProxyServerTest, SendsSniAndChecksTheNameAgainstARealOpensslServer) {
    const auto certs = dorv_->ca_path().parent_path();
    const OpensslServer server({"-cert", certs / "wrong-host.pem", "-key", certs / "wrong-host.key", "-servername",
                                "localhost", "-cert2", certs / "leaf.pem", "-key2", certs / "leaf.key"});
    const int port = server.port();
    auto via = [&](const std::string& host) {
        ProxyConfig cfg;
        cfg.routes = {{"LAN", "https://" + host + ":" + std::to_string(port)}};
        cfg.ca_pem = dorv_->ca_pem();
        cfg.timings = quick();
        auto p = proxy::start_proxy_server(std::move(cfg));
        EXPECT_TRUE(p);
        return http_call({.url = "http://" + (*p)->address() + "/p/" + (*p)->token()});
    };
    auto named = via("localhost");
    auto by_ip = via("127.0.0.1");  // no SNI for an address: the other certificate, refused
    EXPECT_EQ(named.status, 200) << named.body;
    EXPECT_NE(named.body.find("s_server"), std::string::npos);
    EXPECT_EQ(by_ip.status, 502);
}

// The event texts ("data: {"n":0}", …) that have arrived so far, in order.
std::vector<std::string> event_data(const std::string& stream) {
    std::vector<std::string> out;
    for (auto i = stream.find("data: "); i != std::string::npos; i = stream.find("data: ", i + 1)) {
        auto end = stream.find('\n', i);
        if (end == std::string::npos) break;
        out.push_back(stream.substr(i + 6, end - i - 6));
    }
    return out;
}

// The stand-in sends its first event at once and then one an hour later: only
// a proxy that passes pieces on as they come delivers anything at all. With an
// event every 200 ms, six events span a second of stream, past the 600 ms limit
// of ordinary requests.
TEST_F(ProxyServerTest, EventStreamsFlowAtOnceAndOutliveTheRequestLimit) {
    start();
    struct Case {
        const char* name;
        const char* every_ms;
        std::size_t events;
    } cases[] = {{"eerste gebeurtenis zonder wachten", "3600000", 1}, {"langer dan de verzoeklimiet", "200", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        auto r = http_call({.url = base() + "/api/v1/test/events?everyMs=" + c.every_ms,
                            .headers = {"Accept: text/event-stream"},
                            .timeout_ms = 60000,  // a hang guard only
                            .on_data = [&](std::string_view piece) {
                                seen += piece;
                                return event_data(seen).size() < c.events;
                            }});
        EXPECT_NE(r.error, "");  // we cut it ourselves
        EXPECT_EQ(r.status, 200);
        std::vector<std::string> want;
        for (std::size_t n = 0; n < c.events; ++n) want.push_back("{\"n\":" + std::to_string(n) + "}");
        auto got = event_data(seen);
        got.resize(std::min(got.size(), c.events));
        EXPECT_EQ(got, want);
    }
}

// With an hour between events, nothing but the abort itself can end the
// Dorv's stream.
TEST_F(ProxyServerTest, AbortingThePageClosesTheUpstreamStream) {
    start();
    auto r = http_call({.url = base() + "/api/v1/test/events?everyMs=3600000",
                        .headers = {"Accept: text/event-stream"},
                        .on_data = [](std::string_view) { return false; }});
    EXPECT_TRUE(eventually([&] { return dorv_->control("GET", "/proxy-test/events")["open"] == 0; }));
    auto counts = dorv_->control("GET", "/proxy-test/events");
    EXPECT_EQ(counts["opened"], 1);
    EXPECT_EQ(counts["open"], 0);
}

TEST_F(ProxyServerTest, SlowBodiesArriveInPieces) {
    start();
    // The second piece follows an hour after the first: the first must come
    // through on its own.
    std::string first;
    auto cut = http_call({.url = base() + "/api/v1/test/slow?chunks=2&waitMs=3600000",
                          .timeout_ms = 60000,  // a hang guard only
                          .on_data = [&](std::string_view piece) {
                              first += piece;
                              return first.size() < 7;
                          }});
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(first, "stuk 0\n");

    auto r = get("/api/v1/test/slow?chunks=4&waitMs=20");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "stuk 0\nstuk 1\nstuk 2\nstuk 3\n");

    auto big = get("/api/v1/test/download?size=5000000");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body.size(), 5'000'000u);
    EXPECT_EQ(big.header("content-length"), "5000000");

    auto head = http_call({.method = "HEAD", .url = base() + "/api/v1/test/download?size=1234"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "1234");

    auto old = http_call({.url = base() + "/api/v1/test/slow?chunks=2&waitMs=10", .http10 = true});
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.body, "stuk 0\nstuk 1\n");
}

// A body the Dorv ends before its declared length never reaches the page as
// complete, whether TLS was closed properly (close_notify) or just dropped.
TEST_F(ProxyServerTest, ABodyCutOffAtTheDorvStaysCutOff) {
    start();
    for (const char* how : {"end", "destroy"}) {
        SCOPED_TRACE(how);
        auto r = get(std::string("/api/v1/test/download?size=1000000&cutAt=300000&cutHow=") + how);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.error, "") << "a cut-off body was passed on as complete";
        EXPECT_LE(r.body.size(), 300'000u);
        bool pattern_ok = true;
        for (std::size_t i = 0; i < r.body.size(); ++i) pattern_ok = pattern_ok && r.body[i] == "morquel-"[i % 8];
        EXPECT_TRUE(pattern_ok);
        auto next = get("/api/v1/test/download?size=70000");
        EXPECT_EQ(next.error, "");
        EXPECT_EQ(next.body.size(), 70'000u);
    }
}

// A download the page stops reading waits at the Dorv: the proxy holds no more
// than its buffers, and once the page reads again every byte arrives in order.
TEST_F(ProxyServerTest, ADownloadThePageDoesNotReadWaitsAtTheDorv) {
    start();
    constexpr std::size_t kSize = 512u << 20;
    int fd = connect_to(proxy_->address());
    ASSERT_GE(fd, 0);
    std::string req = "GET /p/" + proxy_->token() + "/api/v1/test/download?size=" + std::to_string(kSize) +
                      " HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));

    std::string head;
    std::size_t body = 0;
    bool pattern_ok = true;
    const std::string_view pattern = "morquel-";  // the stand-in's download, repeated
    auto take = [&](const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) pattern_ok = pattern_ok && p[i] == pattern[(body + i) % 8];
        body += n;
    };
    std::vector<char> buf(1 << 16);
    auto read_some = [&] {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return false;
        std::size_t from = 0;
        if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buf.data(), static_cast<std::size_t>(n));
            auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) return true;
            from = static_cast<std::size_t>(n) - (head.size() - end - 4);
            head.resize(end + 4);
        }
        take(buf.data() + from, static_cast<std::size_t>(n) - from);
        return true;
    };
    while (body < (1u << 16) && read_some()) {}
    ASSERT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos) << head;

    // The page reads no more: the Dorv comes to wait for its reader, and its
    // count stands still.
    Json stalled;
    ASSERT_TRUE(eventually([&] {
        auto a = dorv_->control("GET", "/proxy-test/download");
        auto b = dorv_->control("GET", "/proxy-test/download");
        stalled = b;
        return a["waiting"] == true && b["waiting"] == true && a["sent"] == b["sent"];
    }));
    EXPECT_LT(stalled["sent"].get<std::size_t>(), kSize / 4) << "the proxy took in more than its buffers hold";

    while (body < kSize && read_some()) {}
    ::close(fd);
    EXPECT_EQ(body, kSize);
    EXPECT_TRUE(pattern_ok) << "bytes out of order or changed";
}

// curl keeps one connection per handle only, so HTTP is spoken by hand here:
// several requests on one socket to the proxy.
TEST_F(ProxyServerTest, KeepAliveBothWaysAndAKeptConnectionThatDied) {
    start();
    // The third request meets a reset on the kept upstream connection.
    dorv_->add_fault(
        {{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {"pass", "pass", {{"reset", true}}}}});
    int fd = connect_to(proxy_->address());
    ASSERT_GE(fd, 0);
    std::string req =
        "GET /p/" + proxy_->token() + "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n";
    std::string all;
    for (std::size_t i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(ask_echo(fd, req, all, i));
    ::close(fd);
    std::vector<int> ports;
    for (auto i = all.find("\"remotePort\":"); i != std::string::npos; i = all.find("\"remotePort\":", i + 1))
        ports.push_back(std::stoi(all.substr(i + 13)));
    std::size_t ok = 0;
    for (auto i = all.find("HTTP/1.1 200"); i != std::string::npos; i = all.find("HTTP/1.1 200", i + 1)) ++ok;
    EXPECT_EQ(ok, 3u) << all;
    ASSERT_EQ(ports.size(), 3u) << all;
    EXPECT_EQ(ports[0], ports[1]) << "tweede verzoek over dezelfde upstream-verbinding";
    EXPECT_NE(ports[1], ports[2]) << "na de reset een nieuwe verbinding";
    // The reset was met again on the LAN with a fresh connection, not by going to the relay.
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan", "lan", "lan", "lan"}));
}

// The limit on a safe request's wait holds on a kept upstream connection as
// on a fresh one: a silent Dorv there moves the request on to the next route
// once, without another try on the LAN.
TEST_F(ProxyServerTest, ASafeRequestOnAKeptConnectionMovesOnWhenTheDorvKeepsSilent) {
    start();
    dorv_->add_fault({{"endpoint", "lan"}, {"path", "/api/v1/test/echo"}, {"responses", {"pass", {{"hang", true}}}}});
    int fd = connect_to(proxy_->address());
    ASSERT_GE(fd, 0);
    std::string req =
        "GET /p/" + proxy_->token() + "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n";
    std::string all;
    ASSERT_NO_FATAL_FAILURE(ask_echo(fd, req, all, 1));
    auto t0 = Clock::now();
    ASSERT_NO_FATAL_FAILURE(ask_echo(fd, req, all, 2));
    long took = ms_since(t0);
    ::close(fd);
    EXPECT_GE(took, 550);  // the injected 600 ms limit, not at once
    EXPECT_NE(all.find(dorv_->relay_url().substr(8)), std::string::npos) << all;
    EXPECT_EQ(endpoints_seen("/api/v1/test/echo"), (std::vector<std::string>{"lan", "lan", "relay"}));
}

// The system may refuse the proxy its threads. Without any the start fails
// and leaves nothing behind (its listening socket closed); with fewer than
// asked the proxy works on the ones it got and still stops cleanly.
TEST_F(ProxyServerTest, ARefusedThreadStartFailsCleanlyOrRunsOnFewerThreads) {
    // The process's sockets by inode: an earlier test's connections may still
    // close meanwhile, so the check is for sockets that are new, not a count.
    auto open_sockets = [] {
        std::set<std::string> out;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(e.path(), ec).string();
            if (!ec && target.rfind("socket:", 0) == 0) out.insert(target);
        }
        return out;
    };
    auto new_sockets = [&](const std::set<std::string>& before) {
        std::vector<std::string> added;
        for (const auto& s : open_sockets())
            if (!before.count(s)) added.push_back(s);
        return added;
    };
    for (int refuse_from : {0, 1}) {
        SCOPED_TRACE("geweigerd vanaf thread " + std::to_string(refuse_from));
        const auto sockets_before = open_sockets();
        ProxyConfig cfg;
        cfg.routes = {{"LAN", dorv_->lan_url()}};
        cfg.ca_pem = dorv_->ca_pem();
        cfg.token = TokenRead{dorv_->token(), std::nullopt};
        cfg.threads = 2;
        int started = 0;
        cfg.start_thread = [&](std::function<void()> body) {
            if (started >= refuse_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(body));
        };
        auto p = proxy::start_proxy_server(std::move(cfg));
        if (refuse_from == 0) {
            ASSERT_FALSE(p);
            EXPECT_NE(p.error().full().find("proxy-threads starten"), std::string::npos) << p.error().full();
            EXPECT_EQ(new_sockets(sockets_before), std::vector<std::string>{}) << "de luistersocket bleef open";
            continue;
        }
        ASSERT_TRUE(p) << p.error().full();
        proxy_ = std::move(*p);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/v1/test/echo").status, 200);
        const std::string addr = proxy_->address();
        proxy_.reset();
        EXPECT_TRUE(
            eventually([&] { return http_call({.url = "http://" + addr + "/p/x", .timeout_ms = 2000}).error != ""; }));
    }
}

// Neither the event stream (an hour between events) nor the hung POST ends on
// its own: only the stop can end them, and the page sees its connection close,
// not its own time limit.
TEST_F(ProxyServerTest, StoppingNeverWaitsAndEndsOpenStreams) {
    start();
    dorv_->add_fault({{"path", "/api/v1/test/echo"}, {"responses", {{{"hang", true}}}}, {"repeat", true}});
    HttpResult stream, post;
    std::thread sse([&] {
        stream = http_call({.url = base() + "/api/v1/test/events?everyMs=3600000",
                            .headers = {"Accept: text/event-stream"},
                            .timeout_ms = 60000});
    });
    std::thread hung([&] {
        post = http_call(
            {.method = "POST", .url = base() + "/api/v1/test/echo", .body = std::string("x"), .timeout_ms = 60000});
    });
    ASSERT_TRUE(eventually([&] {
        return dorv_->control("GET", "/proxy-test/events")["open"] == 1 &&
               endpoints_seen("/api/v1/test/echo").size() == 1;
    }));
    const std::string addr = proxy_->address();

    proxy_.reset();
    sse.join();
    hung.join();
    for (const auto* r : {&stream, &post}) {
        EXPECT_NE(r->error, "");
        EXPECT_EQ(r->error.find("imed out"), std::string::npos) << r->error;
    }
    EXPECT_TRUE(eventually([&] { return dorv_->control("GET", "/proxy-test/events")["open"] == 0; }));
    auto after = http_call({.url = "http://" + addr + "/p/x", .timeout_ms = 2000});
    EXPECT_NE(after.error, "") << "de oude poort neemt nog verbindingen aan";
}

TEST_F(ProxyServerTest, ItsSocketsAreCloseOnExec) {
    start();
    std::atomic<bool> go{true};
    std::thread sse([&] {
        http_call({.url = base() + "/api/v1/test/events",
                   .headers = {"Accept: text/event-stream"},
                   .on_data = [&](std::string_view) { return go.load(); }});
    });
    ASSERT_TRUE(eventually([&] { return dorv_->control("GET", "/proxy-test/events")["open"] == 1; }));
    // The proxy's sockets: the listener and the accepted one (local port = the
    // proxy's) and the upstream one (peer = the Dorv's LAN port).
    const int proxy_port = std::stoi(proxy_->address().substr(10));
    const int lan_port = dorv_->port("lan");
    auto port_of = [](const sockaddr_storage& ss) {
        return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port) : 0;
    };
    int sockets = 0, inheritable = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        struct stat s;
        if (::fstat(fd, &s) != 0 || !S_ISSOCK(s.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t n1 = sizeof local, n2 = sizeof peer;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1);
        bool has_peer = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) == 0;
        bool ours = port_of(local) == proxy_port || (has_peer && port_of(peer) == lan_port);
        if (!ours) continue;
        ++sockets;
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inheritable;
    }
    go = false;
    proxy_.reset();
    sse.join();
    EXPECT_GE(sockets, 3);
    EXPECT_EQ(inheritable, 0);
}

// A page connection to the proxy spoken by hand, for requests one after the
// other on one socket (curl would pick its own connections).
class PageSocket {
public:
    explicit PageSocket(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~PageSocket() { close(); }
    bool connected() const { return connected_; }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until `enough` holds for what arrived; false when the proxy closed first.
    bool read_until(const std::function<bool(const std::string&)>& enough) {
        char buf[4096];
        while (!enough(got_)) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& received() const { return got_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string got_;
};

// The kept upstream connection of the first request is reset by the Dorv as
// the event stream is asked over it, so the proxy retries on a fresh
// connection; the page's abort and the proxy's stop must reach that one.
TEST_F(ProxyServerTest, AbortAndStopReachTheUpstreamAfterARetryOnAKeptConnection) {
    enum class End { PageCloses, ProxyStops };
    struct Case {
        const char* name;
        End end;
    } cases[] = {{"pagina sluit", End::PageCloses}, {"proxy stopt", End::ProxyStops}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorv_->reset();
        start();
        dorv_->add_fault(
            {{"endpoint", "lan"}, {"path", "/api/v1/test/events"}, {"responses", {{{"reset", true}}, "pass"}}});
        PageSocket page(proxy_->address());
        ASSERT_TRUE(page.connected());
        const std::string prefix = "/p/" + proxy_->token();
        ASSERT_TRUE(
            page.send("GET " + prefix + "/api/v1/test/echo HTTP/1.1\r\nHost: " + proxy_->address() + "\r\n\r\n"));
        ASSERT_TRUE(
            page.read_until([](const std::string& s) { return s.find("\"remotePort\"") != std::string::npos; }));
        ASSERT_TRUE(page.send("GET " + prefix +
                              "/api/v1/test/events?everyMs=3600000 HTTP/1.1\r\nHost: " + proxy_->address() +
                              "\r\n"
                              "Accept: text/event-stream\r\n\r\n"));
        ASSERT_TRUE(page.read_until([](const std::string& s) {
            return s.find("data: {\"n\":0}") != std::string::npos;
        })) << page.received();
        EXPECT_EQ(endpoints_seen("/api/v1/test/events"), (std::vector<std::string>{"lan", "lan"}));
        ASSERT_EQ(dorv_->control("GET", "/proxy-test/events")["open"], 1);

        if (c.end == End::PageCloses)
            page.close();
        else
            proxy_.reset();
        // An hour between events: only the proxy closing its side ends the stream.
        EXPECT_TRUE(eventually([&] { return dorv_->control("GET", "/proxy-test/events")["open"] == 0; }));
        proxy_.reset();
    }
}

}  // namespace
}  // namespace morquel::test
