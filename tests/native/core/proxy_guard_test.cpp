// What the loopback proxy refuses to other local programs and other sites,
// against the stand-in Dorv: a foreign Host or Origin, methods the page never
// uses, dot segments, the Dorv's own CORS and cookies, connections that hold a
// descriptor without sending a request, and more connections than the cap.
// The page's own requests (an event stream, a slow upload) pass through all of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/json.hpp"
#include "lib/base/log.hpp"
#include "proxy/proxy_server.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/proxy_fixture.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {
namespace {

using namespace std::chrono_literals;
using proxy::ProxyConfig;
using proxy::ProxyTimings;

// A page connection spoken by hand. Reads never bound the time: a proxy that
// fails to close a connection shows as the hang guard of the socket only.
struct Page {
    int fd = -1;
    explicit Page(const std::string& address) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~Page() {
        if (fd >= 0) ::close(fd);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    bool send(const std::string& s) const {
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Everything until the proxy closes; `closed` says whether it did (and
    // not the hang guard).
    std::string read_to_end(bool* closed = nullptr) const {
        std::string all;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (closed) *closed = n == 0 || (n < 0 && errno == ECONNRESET);
            return all;
        }
    }
    // Reads until `all` holds `needle` (false when the proxy closed first).
    bool read_until(std::string& all, const std::string& needle) const {
        char buf[4096];
        while (all.find(needle) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            all.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
};

class ProxyGuardTest : public StandInProxySuite {
protected:
    void start(ProxyTimings t = {}, std::size_t max_connections = 256) {
        ProxyConfig cfg;
        cfg.timings = t;
        cfg.max_connections = max_connections;
        StandInProxySuite::start(std::move(cfg));
    }
    // One request on a fresh connection that the proxy is asked to close.
    std::string ask(const std::string& request_line, const std::vector<std::string>& headers) const {
        Page page(proxy_->address());
        EXPECT_GE(page.fd, 0);
        std::string head = request_line + " HTTP/1.1\r\n";
        for (const auto& h : headers) head += h + "\r\n";
        head += "Connection: close\r\n\r\n";
        EXPECT_TRUE(page.send(head));
        return page.read_to_end();
    }
    static std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
    static std::string body_of(const std::string& answer) {
        auto end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }
};

// Only the proxy's own name reaches the Dorv: a page of another site that
// reached the port through its own name (DNS rebinding) or a form or script
// of another origin gets 403 without CORS, preflights included, and the Dorv
// hears nothing of it.
TEST_F(ProxyGuardTest, OnlyOurHostAndOurPageGetThrough) {
    start();
    const std::string own = "Host: 127.0.0.1:" + port();
    const std::string echo = prefix() + "/api/v1/test/echo";
    struct Case {
        std::string name;
        std::string request_line;
        std::vector<std::string> headers;
        bool passes;
    } cases[] = {
        {"ons adres", "GET " + echo, {own}, true},
        {"localhost", "GET " + echo, {"Host: localhost:" + port()}, true},
        {"LOCALHOST", "GET " + echo, {"Host: LOCALHOST:" + port()}, true},
        {"onze pagina", "GET " + echo, {own, "Origin: morquel://app"}, true},
        {"onze preflight",
         "OPTIONS " + echo,
         {own, "Origin: morquel://app", "Access-Control-Request-Method: POST"},
         true},
        {"vreemde naam", "GET " + echo, {"Host: evil.example:" + port()}, false},
        {"andere poort", "GET " + echo, {"Host: 127.0.0.1:1"}, false},
        {"zonder poort", "GET " + echo, {"Host: localhost"}, false},
        {"geen Host", "GET " + echo, {}, false},
        {"twee Hosts", "GET " + echo, {own, "Host: evil.example"}, false},
        {"absoluut doel elders", "GET http://evil.example:" + port() + echo, {own}, false},
        {"vreemde oorsprong", "GET " + echo, {own, "Origin: https://evil.example"}, false},
        {"oorsprong null", "GET " + echo, {own, "Origin: null"}, false},
        {"loopback-oorsprong", "GET " + echo, {own, "Origin: http://127.0.0.1:" + port()}, false},
        {"vreemde preflight",
         "OPTIONS " + echo,
         {own, "Origin: https://evil.example", "Access-Control-Request-Method: POST"},
         false},
        {"vreemd formulier",
         "POST " + echo,
         {own, "Origin: https://evil.example", "Content-Type: text/plain", "Content-Length: 2"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorv_->clear_log();
        auto answer = ask(c.request_line, c.headers);
        if (c.passes) {
            EXPECT_NE(status_of(answer), "HTTP/1.1 403 Forbidden") << answer;
            continue;
        }
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Forbidden") << answer;
        EXPECT_EQ(body_of(answer), "Verboden");
        EXPECT_EQ(answer.find("Access-Control"), std::string::npos) << answer;
        EXPECT_TRUE(dorv_->log().empty()) << dorv_->log().dump();
    }
}

// Methods the page never uses go nowhere (a Dorv that echoes TRACE would hand
// the token back); the page's own are forwarded with the token as before.
TEST_F(ProxyGuardTest, OnlyThePagesMethodsAreForwarded) {
    start();
    const std::string own = "Host: 127.0.0.1:" + port();
    for (std::string method : {"TRACE", "PROPFIND", "MKCOL", "FOO"}) {
        SCOPED_TRACE(method);
        dorv_->clear_log();
        auto answer = ask(method + " " + prefix() + "/api/v1/test/echo", {own, "Origin: morquel://app"});
        EXPECT_EQ(status_of(answer), "HTTP/1.1 405 Method Not Allowed") << answer;
        EXPECT_EQ(body_of(answer), "Methode niet toegestaan");
        EXPECT_NE(answer.find("Allow: GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS\r\n"), std::string::npos);
        EXPECT_NE(answer.find("Access-Control-Allow-Origin: morquel://app\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(dorv_->log().empty()) << dorv_->log().dump();
    }
    for (std::string method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        dorv_->clear_log();
        auto r =
            http_call({.method = method,
                       .url = base() + "/api/v1/test/echo",
                       .body = method == "GET" || method == "HEAD" ? std::nullopt : std::optional<std::string>("{}")});
        EXPECT_EQ(r.status, 200) << r.body;
        auto log = dorv_->log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["method"], method);
    }
}

// A dot segment, raw or percent-encoded in any mix of case, is refused with a
// clear answer and never forwarded; names that merely hold dots pass.
TEST_F(ProxyGuardTest, DotSegmentsAreRefusedNotForwarded) {
    start();
    const std::string own = "Host: 127.0.0.1:" + port();
    for (std::string rest :
         {"/..", "/../api/v1/test/echo", "/api/../../x", "/%2e%2e/x", "/%2E%2e/x", "/.%2E/x", "/%2e./x", "/api/%2E",
          "/.", "/./api/v1/test/echo", "/api/v1/test/echo/.", "/api/..?x=1",
          // Behind other spellings: a backslash, an encoded slash or
          // backslash, a path parameter, encoded twice or more.
          "/api/v1/test/echo/..\\..\\x", "/api/v1/test/echo/..%5c..%5cx", "/api/v1/test/echo/..%5C..%5Cx",
          "/api/v1/test/echo/..%2f..%2fx", "/api/v1/test/echo/..%2F..%2Fx", "/api/v1/test/echo%2f..", "/api/..;/x",
          "/api/..;x=1/y", "/api/.;", "/api/%252e%252e/x", "/api/%252E./x", "/api/%25252e%25252e/x",
          "/api/%252e%252e%252fx", "/api/%2525252525252525252e"}) {
        SCOPED_TRACE(rest);
        dorv_->clear_log();
        auto answer = ask("GET " + prefix() + rest, {own, "Origin: morquel://app"});
        EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request") << answer;
        EXPECT_EQ(body_of(answer), "Ongeldig pad: '.' en '..' als padonderdeel worden niet doorgestuurd");
        EXPECT_TRUE(dorv_->log().empty()) << dorv_->log().dump();
    }
    for (std::string rest :
         {"/api/v1/test/echo/a..b", "/api/v1/test/echo/...", "/api/v1/test/echo/.well", "/api/v1/test/echo/%2e%2e%2e",
          "/api/v1/test/echo?pad=../..", "/api/v1/test/echo/a%2fb", "/api/v1/test/echo/a;b",
          "/api/v1/test/echo/%252e%252e%252e", "/api/v1/test/echo/100%25"}) {
        SCOPED_TRACE(rest);
        dorv_->clear_log();
        auto answer = ask("GET " + prefix() + rest, {own});
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_EQ(dorv_->log().size(), 1u);
    }
}

// The Dorv's own CORS headers and cookies stay at the proxy; its other
// headers pass, and our page gets the proxy's CORS.
TEST_F(ProxyGuardTest, TheDorvsCorsAndCookiesStayBehind) {
    start();
    const std::string q =
        "/api/v1/test/echo?header=access-control-allow-origin:*&header=access-control-allow-credentials:true"
        "&header=Access-Control-Allow-Methods:TRACE&header=set-cookie:sessie%3Dgeheim&header=Set-Cookie:b%3D2"
        "&header=x-morquel-bestandsnaam:a.pdf";
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "onze pagina" : "zonder Origin");
        std::vector<std::string> headers;
        if (ours) headers.push_back("Origin: morquel://app");
        auto r = http_call({.url = base() + q, .headers = headers});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header_count("set-cookie"), 0u);
        EXPECT_FALSE(r.header("access-control-allow-credentials"));
        EXPECT_FALSE(r.header("access-control-allow-methods"));
        EXPECT_EQ(r.header("x-morquel-bestandsnaam"), "a.pdf");
        if (ours) {
            EXPECT_EQ(r.header_count("access-control-allow-origin"), 1u);
            EXPECT_EQ(r.header("access-control-allow-origin"), "morquel://app");
        } else {
            EXPECT_FALSE(r.header("access-control-allow-origin"));
        }
    }
}

ProxyTimings short_limits() {
    ProxyTimings t;
    t.request_head = 300ms;
    t.keep_alive_idle = 300ms;
    t.page_write = 300ms;
    return t;
}

// A connection that holds a descriptor without a whole request goes: one that
// sends nothing, half a head, or nothing more after an answer.
TEST_F(ProxyGuardTest, AConnectionWithoutARequestIsClosed) {
    start(short_limits());
    const std::string own = "Host: 127.0.0.1:" + port();
    struct Case {
        const char* name;
        std::string sent;
        const char* answer_starts;  // nullptr: no answer at all
    } cases[] = {
        {"niets", "", nullptr},
        {"alleen de eerste regel", "GET /p/", nullptr},
        {"een halve kop met geheim", "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\n" + own + "\r\n", nullptr},
        {"stil na een 403", "GET /p/ HTTP/1.1\r\n" + own + "\r\n\r\n", "HTTP/1.1 403"},
        {"stil na een antwoord", "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\n" + own + "\r\n\r\n",
         "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(proxy_->address());
        ASSERT_GE(page.fd, 0);
        if (!c.sent.empty()) {
            ASSERT_TRUE(page.send(c.sent));
        }
        bool closed = false;
        auto got = page.read_to_end(&closed);
        EXPECT_TRUE(closed) << "still open after the hang guard";
        if (c.answer_starts) {
            EXPECT_EQ(got.rfind(c.answer_starts, 0), 0u) << got;
        } else {
            EXPECT_EQ(got, "");
        }
    }
}

// The head limit counts from a kept connection's next request, not from its
// start: requests spaced by less than the idle limit are all answered, however
// long the connection lives.
TEST_F(ProxyGuardTest, AKeptConnectionInUseStaysOpen) {
    ProxyTimings t;
    t.request_head = 400ms;
    t.keep_alive_idle = 60000ms;
    start(t);
    Page page(proxy_->address());
    ASSERT_GE(page.fd, 0);
    const std::string req = "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n";
    std::string all;
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // Longer apart than the head limit: only the idle limit counts between requests.
        if (i > 1) std::this_thread::sleep_for(t.request_head + 100ms);
        ASSERT_TRUE(page.send(req));
        std::size_t before = all.size();
        ASSERT_TRUE(page.read_until(all, "\"remotePort\"")) << all;
        all = all.substr(before + all.substr(before).find("\"remotePort\"") + 1);
    }
}

// The page's long requests are no idle connections: an event stream, a slow
// upload and a slow answer of the Dorv run on far past every limit.
TEST_F(ProxyGuardTest, ThePagesLongRequestsOutliveTheLimits) {
    start(short_limits());
    std::string seen;
    auto events = http_call({.url = base() + "/api/v1/test/events?everyMs=150",
                             .headers = {"Accept: text/event-stream", "Origin: morquel://app"},
                             .timeout_ms = 60000,  // a hang guard only
                             .on_data = [&](std::string_view piece) {
                                 seen += piece;
                                 return seen.find("data: {\"n\":7}") == std::string::npos;
                             }});
    EXPECT_EQ(events.status, 200);
    EXPECT_NE(seen.find("data: {\"n\":7}"), std::string::npos) << seen;

    // Eight pieces, each after more than the head limit: the body has no limit
    // of its own once the head is in.
    Page page(proxy_->address());
    ASSERT_GE(page.fd, 0);
    const std::string piece(4096, 'x');
    const int pieces = 8;
    ASSERT_TRUE(page.send("POST " + prefix() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port() +
                          "\r\nOrigin: morquel://app\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(piece.size() * pieces) + "\r\nConnection: close\r\n\r\n"));
    for (int i = 0; i < pieces; ++i) {
        std::this_thread::sleep_for(350ms);
        ASSERT_TRUE(page.send(piece)) << "the proxy closed the upload after piece " << i;
    }
    auto answer = page.read_to_end();
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    auto j = parse_json(answer.substr(answer.find("\r\n\r\n") + 4));
    ASSERT_TRUE(j) << answer;
    EXPECT_EQ((*j)["bodySize"], piece.size() * pieces) << j->dump();

    // Each piece of the answer after more than every limit.
    auto slow = http_call({.url = base() + "/api/v1/test/slow?chunks=5&waitMs=400",
                           .headers = {"Origin: morquel://app"},
                           .timeout_ms = 60000});  // a hang guard only
    EXPECT_EQ(slow.status, 200) << slow.error;
    EXPECT_EQ(slow.body, "stuk 0\nstuk 1\nstuk 2\nstuk 3\nstuk 4\n");
}

// With every place taken by a connection that showed the secret, a new one is
// closed at once, unanswered; those open keep working, and once one goes a new
// one is served again.
TEST_F(ProxyGuardTest, ConnectionsPastTheCapAreClosedAtOnce) {
    start({}, 3);
    const std::string req = "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n";
    std::vector<std::unique_ptr<Page>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Page>(proxy_->address()));
        std::string all;
        // Answered, so the proxy counts it before the next connects.
        ASSERT_TRUE(held.back()->send(req));
        ASSERT_TRUE(held.back()->read_until(all, "\"remotePort\"")) << all;
    }
    {
        Page extra(proxy_->address());
        ASSERT_GE(extra.fd, 0);  // the system accepts it; the proxy closes it
        extra.send(req);
        bool closed = false;
        EXPECT_EQ(extra.read_to_end(&closed), "");
        EXPECT_TRUE(closed);
    }
    // One of those open still works.
    std::string all;
    ASSERT_TRUE(held[0]->send(req));
    EXPECT_TRUE(held[0]->read_until(all, "\"remotePort\"")) << all;

    held.pop_back();
    EXPECT_TRUE(eventually([&] {
        Page again(proxy_->address());
        std::string got;
        return again.send(req) && again.read_until(got, "\"remotePort\"");
    }));
}

// A connection that never showed the secret makes room for a newcomer, the
// oldest first: the newcomer is served, the others stay and are served too.
TEST_F(ProxyGuardTest, TheOldestConnectionWithoutTheSecretMakesRoom) {
    ProxyTimings patient;
    patient.request_head = 600000ms;  // only the newcomer closes one
    start(patient, 3);
    const std::string req = "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n";
    std::vector<std::unique_ptr<Page>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Page>(proxy_->address()));
        ASSERT_GE(silent.back()->fd, 0);
    }
    // The proxy has them all before the newcomer comes (the queue is in order).
    Page newcomer(proxy_->address());
    ASSERT_TRUE(newcomer.send(req));
    std::string got;
    ASSERT_TRUE(newcomer.read_until(got, "\"remotePort\"")) << got;
    bool closed = false;
    EXPECT_EQ(silent[0]->read_to_end(&closed), "");
    EXPECT_TRUE(closed);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string all;
        ASSERT_TRUE(silent[i]->send(req));
        EXPECT_TRUE(silent[i]->read_until(all, "\"remotePort\"")) << all;
    }
}

// With every descriptor of the app taken, the accept loop's warning still
// reaches the log file, and once descriptors are free again the waiting
// connection is served.
TEST_F(ProxyGuardTest, AcceptFailuresReachTheLogWhenNoDescriptorIsLeft) {
    TempDir dir;
    log::open(dir.path(), "morquel-client");
    const auto file = dir.path() / "morquel-client.log";
    start();
    log::flush();
    const auto before = std::filesystem::file_size(file);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port())));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        NoDescriptorsLeft full;
        ASSERT_GT(full.taken(), 0u);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Only a size can be asked without a descriptor.
        EXPECT_TRUE(eventually([&] {
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > before;
        })) << "nothing reached the log while no descriptor was free";
    }
    log::flush();
    const std::string text = slurp(file);
    EXPECT_NE(text.find("[morquel_client::proxy][WARN] proxy: accept faalde: "), std::string::npos) << text;

    const std::string req =
        "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    proxy_.reset();
    log::flush();
}

}  // namespace
}  // namespace morquel::test
