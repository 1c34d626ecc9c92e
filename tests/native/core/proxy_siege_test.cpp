// Another local program against the loopback proxy, from a process of its own
// (as another user where the test may switch to one): it knows the port but not
// the secret path. Whatever it does, the page's requests and its event stream
// are answered, no place is held by a connection that never showed the secret,
// and the log is not filled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/json.hpp"
#include "lib/base/log.hpp"
#include "proxy/proxy_server.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"
#include "support/hostile_sockets.hpp"
#include "support/http_client.hpp"
#include "support/proxy_fixture.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {
namespace {

using namespace std::chrono_literals;
using proxy::ProxyConfig;

// A clock that moves only when the test moves it, and counts how often it was
// asked: each warning the proxy considers asks it once.
struct CountingClock {
    std::atomic<std::int64_t> offset_ms{0};
    std::atomic<std::uint64_t> asked{0};
    std::function<std::chrono::steady_clock::time_point()> fn() {
        return [this] {
            ++asked;
            return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) +
                   std::chrono::milliseconds(offset_ms.load());
        };
    }
};

class ProxySiegeTest : public StandInProxySuite {
protected:
    std::string own_host() const { return "Host: 127.0.0.1:" + port(); }
    static std::size_t lines_with(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

// Three hundred sockets that send nothing and connect again whenever one is
// closed: every one of the page's requests is answered, each on a connection
// of its own, and its event stream runs on.
TEST_F(ProxySiegeTest, SilentSocketsThatReconnectKeepNoPageOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can attack as another user";
    start();
    HostileSockets siege({"silent", port(), "300"});
    ASSERT_TRUE(siege.started());
    ASSERT_TRUE(siege.as_another_user());
    ASSERT_EQ(siege.wait_for("verbonden"), "verbonden");
    // Each of them was closed and came back at least once on average: the
    // attack is in full swing.
    ASSERT_EQ(siege.wait_for("opnieuw 300"), "opnieuw 300");

    std::string events;
    std::atomic<bool> events_done{false};
    std::thread stream([&] {
        http_call({.url = base() + "/api/v1/test/events?everyMs=50",
                   .headers = {"Accept: text/event-stream", "Origin: morquel://app"},
                   .timeout_ms = 120000,  // a hang guard only
                   .on_data = [&](std::string_view piece) {
                       events += piece;
                       return events.find("data: {\"n\":20}") == std::string::npos;
                   }});
        events_done = true;
    });
    int answered = 0;
    std::vector<std::string> failures;
    for (int i = 0; i < 48; ++i) {
        auto r = http_call({.url = base() + "/api/v1/test/echo?n=" + std::to_string(i),
                            .headers = {"Origin: morquel://app"},
                            .timeout_ms = 60000});  // a hang guard only
        if (r.status == 200)
            ++answered;
        else
            failures.push_back(std::to_string(r.status) + " " + r.error);
    }
    stream.join();
    EXPECT_EQ(answered, 48) << "the first failures: " << (failures.empty() ? "" : failures.front());
    EXPECT_NE(events.find("data: {\"n\":20}"), std::string::npos) << events;
    // It was still at it all the while.
    EXPECT_FALSE(siege.wait_for("opnieuw").empty());
}

// Another user's process is closed at once, unanswered, even with the secret
// path (it could only have learned it from a leak): it holds no place, and
// the log says so once.
TEST_F(ProxySiegeTest, AnotherUsersConnectionIsClosedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can attack as another user";
    TempDir dir;
    log::open(dir.path(), "morquel-client");
    start();
    const std::string request = "GET " + prefix() + "/api/v1/test/echo HTTP/1.1\r\n" + own_host() + "\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
        HostileSockets stranger({"twice", port(), request});
        ASSERT_TRUE(stranger.as_another_user());
        EXPECT_EQ(stranger.next_line(), "gesloten");
    }
    HostileSockets own({"twice", port(), request}, HostileSockets::Who::OwnUser);
    EXPECT_EQ(own.next_line(), "antwoord HTTP/1.1 200 OK");
    log::flush();
    const std::string text = slurp(dir.path() / "morquel-client.log");
    EXPECT_EQ(lines_with(text, "[WARN] proxy: verbinding van een andere gebruiker van deze computer gesloten"), 1u)
        << text;
    proxy_.reset();
    log::flush();
}

// A request the proxy refuses ends its connection: a second request on it
// gets nothing, so asking wrongly now and then holds no place.
TEST_F(ProxySiegeTest, ARefusedRequestEndsItsConnection) {
    start();
    const std::string echo = prefix() + "/api/v1/test/echo";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"verkeerd pad", "GET /p/00000000000000000000000000000000/x HTTP/1.1\r\n" + own_host() + "\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"vreemde naam", "GET " + echo + " HTTP/1.1\r\nHost: evil.example:" + port() + "\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"vreemde oorsprong", "GET " + echo + " HTTP/1.1\r\n" + own_host() + "\r\nOrigin: https://evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"vreemde methode", "PROPFIND " + echo + " HTTP/1.1\r\n" + own_host() + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"puntsegment", "GET " + echo + "/..%2f..%2fx HTTP/1.1\r\n" + own_host() + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileSockets asker({"twice", port(), c.request}, HostileSockets::Who::OwnUser);
        ASSERT_TRUE(asker.started());
        EXPECT_EQ(asker.next_line(), std::string("antwoord ") + c.status);
        EXPECT_EQ(asker.next_line(), "gesloten");
    }
    // The page's own request keeps its connection, as before.
    HostileSockets page({"twice", port(), "GET " + echo + " HTTP/1.1\r\n" + own_host() + "\r\n\r\n"},
                        HostileSockets::Who::OwnUser);
    EXPECT_EQ(page.next_line(), "antwoord HTTP/1.1 200 OK");
    EXPECT_EQ(page.next_line(), "antwoord HTTP/1.1 200 OK");
}

// Requests sent in one burst whose answers are never read: each write to such
// a connection has a deadline, so none of them holds a place for good, and
// with every place taken by them the page is answered again once they went.
TEST_F(ProxySiegeTest, ConnectionsThatNeverReadTheirAnswersAreClosed) {
    ProxyConfig cfg;
    cfg.max_connections = 6;
    cfg.max_unproven_connections = 2;
    cfg.timings.page_write = 500ms;
    start(std::move(cfg));
    const std::string request =
        "GET " + prefix() + "/api/v1/test/download?size=1048576 HTTP/1.1\r\n" + own_host() + "\r\n\r\n";
    HostileSockets siege({"unread", port(), "6", "32", request}, HostileSockets::Who::OwnUser);
    ASSERT_TRUE(siege.started());
    ASSERT_EQ(siege.wait_for("verstuurd"), "verstuurd");
    EXPECT_EQ(siege.wait_for("alle gesloten"), "alle gesloten");
    EXPECT_TRUE(eventually([&] { return http_call({.url = base() + "/api/v1/test/echo"}).status == 200; }));
}

// A flood that makes the proxy close connection after connection writes one
// warning, then nothing until a minute has passed, and then one line with
// the count since the line before; the log keeps its one file.
TEST_F(ProxySiegeTest, AFloodWritesOneWarningAMinuteWithItsCount) {
    TempDir dir;
    log::open(dir.path(), "morquel-client");
    const auto file = dir.path() / "morquel-client.log";
    CountingClock clock;
    ProxyConfig cfg;
    cfg.max_unproven_connections = 4;
    cfg.warn_clock = clock.fn();
    start(std::move(cfg));
    HostileSockets siege({"silent", port(), "40"}, HostileSockets::Who::OwnUser);
    ASSERT_TRUE(siege.started());
    ASSERT_EQ(siege.wait_for("verbonden"), "verbonden");
    // Many a connection was closed for a newer one, each a warning considered.
    ASSERT_TRUE(eventually([&] { return clock.asked.load() >= 200; }));
    log::flush();
    const std::string warning = "[WARN] proxy: 4 verbindingen zonder geheim pad open; de oudste wordt gesloten";
    std::string text = slurp(file);
    EXPECT_EQ(lines_with(text, warning), 1u) << text.substr(0, 2000);
    EXPECT_EQ(lines_with(text, "keer sinds de vorige melding"), 0u);

    const auto asked_before = clock.asked.load();
    clock.offset_ms += 61000;
    ASSERT_TRUE(eventually([&] { return clock.asked.load() > asked_before + 10; }));
    log::flush();
    text = slurp(file);
    EXPECT_EQ(lines_with(text, warning), 2u) << text.substr(0, 2000);
    auto second = text.find(warning, text.find(warning) + 1);
    ASSERT_NE(second, std::string::npos);
    auto line = text.substr(second, text.find('\n', second) - second);
    auto open = line.find(" (");
    ASSERT_NE(open, std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" keer sinds de vorige melding)")) << line;
    EXPECT_GE(std::stoull(line.substr(open + 2)), asked_before) << line;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
    proxy_.reset();
    log::flush();
}

// With no descriptor left the accept loop fails every 100 ms; that too is one
// line until a minute has passed.
TEST_F(ProxySiegeTest, AcceptFailuresWriteOneWarningAMinute) {
    TempDir dir;
    log::open(dir.path(), "morquel-client");
    const auto file = dir.path() / "morquel-client.log";
    CountingClock clock;
    ProxyConfig cfg;
    cfg.warn_clock = clock.fn();
    start(std::move(cfg));
    HostileSockets caller({"later", port()});
    ASSERT_TRUE(caller.started());
    {
        NoDescriptorsLeft full;
        ASSERT_GT(full.taken(), 0u);
        ASSERT_TRUE(caller.go());
        // The connection waits in the queue; each try to take it fails.
        ASSERT_TRUE(eventually([&] { return clock.asked.load() >= 5; }));
        const auto asked_before = clock.asked.load();
        clock.offset_ms += 61000;
        ASSERT_TRUE(eventually([&] { return clock.asked.load() > asked_before; }));
        // Past the minute, and then some more.
        const auto asked_after = clock.asked.load();
        ASSERT_TRUE(eventually([&] { return clock.asked.load() >= asked_after + 5; }));
    }
    log::flush();
    const std::string text = slurp(file);
    EXPECT_EQ(lines_with(text, "[WARN] proxy: accept faalde: "), 2u) << text;
    EXPECT_EQ(lines_with(text, "keer sinds de vorige melding)"), 1u) << text;
    proxy_.reset();
    log::flush();
}

}  // namespace
}  // namespace morquel::test
