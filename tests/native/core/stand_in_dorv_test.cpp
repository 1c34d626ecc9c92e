// The stand-in Dorv keeps the server's conventions and fails on command; later
// tests rely on both, so they are pinned down here through the native helper.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/dorv_fixture.hpp"
#include "support/stand_in_dorv.hpp"

namespace morquel::test {
namespace {

using Headers = std::map<std::string, std::string>;

class StandInDorvTest : public StandInDorvSuite {};

TEST_F(StandInDorvTest, HealthOnBothRoutesNeedsNoTokenAndIsLogged) {
    for (const char* ep : {"lan", "relay"}) {
        auto r = dorv_->request(ep, "GET", "/health", {{"User-Agent", "probe/1"}});
        ASSERT_EQ(r.error, "") << ep;
        EXPECT_EQ(r.status, 200) << ep;
        EXPECT_EQ(*parse_json(r.body), Json::parse(R"({"status":"ok"})"));
    }
    auto log = dorv_->log();
    // The exact count holds only when the log starts empty for this test; entries follow the order
    // of the requests, lan before relay.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["endpoint"], "lan");
    EXPECT_EQ(log[1]["endpoint"], "relay");
    // The header was sent as "User-Agent"; the log keeps header names in lower case, so look them
    // up that way.
    EXPECT_EQ(log[1]["headers"]["user-agent"], "probe/1");
    EXPECT_EQ(log[1]["path"], "/health");
}

TEST_F(StandInDorvTest, ConventionsForUnknownRoutesAndMethods) {
    struct Case {
        std::string method, path;
        bool token;
        long status;
        std::string body;
    } cases[] = {
        {"GET", "/api/v1/nope", false, 404, R"({"detail":"Not Found"})"},
        {"GET", "/api/v1/nope", true, 404, R"({"detail":"Not Found"})"},
        {"GET", "/elders", false, 404, R"({"detail":"Not Found"})"},
        {"POST", "/health", false, 405, R"({"detail":"Method Not Allowed"})"},
    };
    // An unknown route answers 404 with or without a token, so a missing token shows up as 401
    // only on a route that exists, as in the module test below.
    for (const auto& c : cases) {
        Headers h;
        if (c.token) h["Authorization"] = "Bearer " + dorv_->token();
        auto r = dorv_->request("lan", c.method, c.path, h);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    }
}

TEST(StandInDorvModules, RouteModulesFromAnExtraFolderCheckTheBearerToken) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    auto dir = std::filesystem::temp_directory_path() / ("dorv-routes-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "echo.js") << R"(
module.exports = (dorv) => {
  dorv.route('POST', '/api/v1/echo/:id', (req, res, ctx) =>
    dorv.sendJson(res, 200, { id: ctx.params.id, got: ctx.json(), q: ctx.query.x || null }));
  dorv.route('GET', '/api/v1/gesprekken/:id', (req, res, ctx) =>
    dorv.sendError(res, 404, 'onbekend gesprek', 'gesprek_onbekend'));
};)";
    auto own = StandInDorv::start({.route_dirs = {dir}, .token = "t-123"});
    Headers good = {{"Authorization", "Bearer t-123"}};

    auto r = own->request("lan", "POST", "/api/v1/echo/7?x=y", good, R"({"a":1})");
    EXPECT_EQ(r.status, 200);
    // The id comes from the path and therefore returns as the string "7", while the body returns
    // as parsed JSON.
    EXPECT_EQ(*parse_json(r.body), Json::parse(R"({"id":"7","got":{"a":1},"q":"y"})"));

    // The three refusals are no header at all, a wrong token, and the right token without the
    // "Bearer " in front.
    for (const Headers& h :
         {Headers{}, Headers{{"Authorization", "Bearer wrong"}}, Headers{{"Authorization", "t-123"}}}) {
        auto denied = own->request("lan", "POST", "/api/v1/echo/7", h, "{}");
        EXPECT_EQ(denied.status, 401);
        EXPECT_TRUE(parse_json(denied.body)->contains("detail"));
    }
    // The token is good here, so the request reaches the handler, whose ctx.json() meets a broken
    // body. The detail is then a list, not the plain string that the 404 answers carry.
    auto bad_json = own->request("lan", "POST", "/api/v1/echo/7", good, "{");
    EXPECT_EQ(bad_json.status, 422);
    EXPECT_TRUE((*parse_json(bad_json.body))["detail"].is_array());

    auto unknown = own->request("relay", "GET", "/api/v1/gesprekken/9", good);
    EXPECT_EQ(*parse_json(unknown.body), Json::parse(R"({"detail":"onbekend gesprek","code":"gesprek_onbekend"})"));

    auto log = own->log();
    ASSERT_GE(log.size(), 1u);
    const std::string sent = R"({"a":1})";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), digest);
    // 64 hex digits and a closing NUL. Each snprintf writes two digits and a NUL that the next one
    // overwrites; the last, at i = 31, fills positions 62 to 64.
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // Entry 0 is the first echo request, so `sent` must stay the same text as the body posted
    // there: 7 bytes, hashed as sent and not as re-serialised JSON.
    EXPECT_EQ(log[0]["bodySize"], sent.size());
    EXPECT_EQ(log[0]["bodySha256"], std::string(hex));
    EXPECT_EQ(log[0]["query"]["x"], "y");
    std::filesystem::remove_all(dir);
}

TEST_F(StandInDorvTest, ScriptedStatusSequencePerRouteAndEndpoint) {
    dorv_->add_fault({{"endpoint", "lan"},
                      {"path", "/health"},
                      {"responses", {{{"status", 503}, {"body", {{"detail", "bezig"}}}}, "pass"}}});
    // This request must not use up a response of the lan rule, or the 503 expected next would
    // already be gone.
    EXPECT_EQ(dorv_->request("relay", "GET", "/health").status, 200);  // other endpoint untouched
    auto first = dorv_->request("lan", "GET", "/health");
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.body, R"({"detail":"bezig"})");
    EXPECT_EQ(dorv_->request("lan", "GET", "/health").status, 200);  // "pass"
    EXPECT_EQ(dorv_->request("lan", "GET", "/health").status, 200);  // rule used up

    // With no endpoint named, the rule also covers the relay, and repeat lets its single response
    // answer all three requests.
    dorv_->add_fault({{"path", "/health"}, {"repeat", true}, {"responses", {{{"status", 500}}}}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dorv_->request("relay", "GET", "/health").status, 500);
}

TEST_F(StandInDorvTest, RequestFaultsResetAndDelay) {
    // One response is used per request: the first drops the connection, the second only delays,
    // after which the normal 200 follows.
    dorv_->add_fault({{"path", "/health"}, {"responses", {{{"reset", true}}, {{"delayMs", 300}}}}});
    EXPECT_NE(dorv_->request("lan", "GET", "/health").error, "");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dorv_->request("lan", "GET", "/health").status, 200);
    // The clock starts after the reset request, so only the delayed one is measured; 280 instead
    // of 300 leaves 20 ms of slack for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(280));
}

TEST_F(StandInDorvTest, EndpointModesRefuseResetAndComeBack) {
    dorv_->set_mode("lan", "refuse");
    auto refused = dorv_->request("lan", "GET", "/health");
    EXPECT_NE(refused.error, "");
    EXPECT_EQ(refused.status, 0);
    // A mode stays in force until the next set_mode, so the endpoint goes straight from refusing
    // to resetting.
    dorv_->set_mode("lan", "reset");
    EXPECT_NE(dorv_->request("lan", "GET", "/health").error, "");
    dorv_->set_mode("lan", "normal");
    EXPECT_EQ(dorv_->request("lan", "GET", "/health").status, 200);
}

TEST_F(StandInDorvTest, ForeignAndWrongHostListenersFailVerification) {
    EXPECT_NE(dorv_->request("foreign", "GET", "/health").error, "");
    EXPECT_NE(dorv_->request("wronghost", "GET", "/health").error, "");
    // The same path does answer on this endpoint, so the two failures above belong to their
    // listeners and not to /health.
    EXPECT_EQ(dorv_->request("plain", "GET", "/health").status, 200);
    EXPECT_FALSE(dorv_->foreign_ca_pem().empty());
    EXPECT_NE(dorv_->foreign_ca_pem(), dorv_->ca_pem());
}

}  // namespace
}  // namespace morquel::test
