// Reading the update feed, comparing versions and deciding where an archive
// may be fetched from.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/updates/feed.hpp"
#include "lib/updates/semver.hpp"
#include "lib/updates/updates.hpp"

namespace morquel::test {
namespace {

using namespace std::chrono_literals;

TEST(UpdateVersions, PrecedenceTable) {
    struct Row {
        const char* a;
        const char* b;
        std::optional<int> order;
    } rows[] = {
        {"1.2.5", "1.2.4", 1},
        {"1.2.4", "1.2.4", 0},
        {"1.2.3", "1.2.4", -1},
        {"1.10.0", "1.9.9", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.3.0-beta.1", "1.2.4", 1},
        {"1.2.4-rc.1", "1.2.4", -1},
        {"1.2.4-alpha", "1.2.4-alpha.1", -1},
        {"1.2.4-alpha.10", "1.2.4-alpha.9", 1},
        {"1.2.4-alpha.beta", "1.2.4-alpha.1", 1},
        {"1.2.4+build.7", "1.2.4", 0},
        {"1.2", "1.2.4", std::nullopt},
        {"v1.3.0", "1.2.4", std::nullopt},
        {"1.3.0-", "1.2.4", std::nullopt},
        {"01.3.0", "1.2.4", std::nullopt},
        {"", "1.2.4", std::nullopt},
        {"1.3.0 ", "1.2.4", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        auto got = updates::compare_versions(r.a, r.b);
        ASSERT_EQ(got.has_value(), r.order.has_value());
        if (got) {
            EXPECT_EQ((*got > 0) - (*got < 0), *r.order);
        }
    }
}

TEST(UpdateFeed, ReadsTopLevelAndPlatformEntries) {
    auto top = updates::parse_feed(
        R"({"version":"1.3.0","notes":"Nieuw","pub_date":"2026-12-01T10:00:00Z","url":"/dl/a.tar.gz","signature":"c2ln"})",
        "linux-x86_64");
    ASSERT_TRUE(top) << top.error().full();
    EXPECT_EQ(top->version, "1.3.0");
    EXPECT_EQ(top->notes, "Nieuw");
    EXPECT_EQ(top->url, "/dl/a.tar.gz");

    auto platforms = updates::parse_feed(
        R"({"version":"1.3.0","platforms":{"darwin-x86_64":{"url":"/mac","signature":"bWFj"},
            "linux-x86_64":{"url":"/linux","signature":"bGludXg="}}})",
        "linux-x86_64");
    ASSERT_TRUE(platforms) << platforms.error().full();
    EXPECT_EQ(platforms->url, "/linux");
    EXPECT_EQ(platforms->signature, "bGludXg=");
    EXPECT_EQ(platforms->notes, "");

    for (const char* bad : {"", "[]", "{", R"({"url":"/a","signature":"x"})",
                            R"({"version":3,"url":"/a","signature":"x"})", R"({"version":"1.3.0","signature":"x"})",
                            R"({"version":"1.3.0","platforms":{"darwin-x86_64":{"url":"/m","signature":"x"}}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(updates::parse_feed(bad, "linux-x86_64"));
    }
}

TEST(UpdateFeed, TheTargetIsFilledInBeforeTheAddressIsParsed) {
    EXPECT_EQ(updates::feed_address("http://127.0.0.1:4000/p/abc", "linux-x86_64"),
              "http://127.0.0.1:4000/p/abc/api/v1/updates/linux-x86_64/latest.json");
}

TEST(UpdateFeed, ArchivesComeOnlyFromThePairedDorv) {
    const std::string base = "http://127.0.0.1:4000/p/0123";
    const std::vector<std::string> origins = {"https://dorv.local:8443", "https://relay.example.nl"};
    struct Row {
        const char* url;
        const char* through_proxy;  // nullptr: refused
    } rows[] = {
        {"/api/v1/updates/linux-x86_64/morquel-1.3.0.tar.gz", "/api/v1/updates/linux-x86_64/morquel-1.3.0.tar.gz"},
        {"/dl/a.tar.gz?v=1", "/dl/a.tar.gz?v=1"},
        {"https://dorv.local:8443/dl/a.tar.gz", "/dl/a.tar.gz"},
        {"https://DORV.local:8443/dl/a.tar.gz", "/dl/a.tar.gz"},
        {"https://relay.example.nl/dl/a.tar.gz", "/dl/a.tar.gz"},
        {"https://relay.example.nl:443/dl/a.tar.gz", "/dl/a.tar.gz"},
        {"http://dorv.local:8443/dl/a.tar.gz", nullptr},
        {"https://dorv.local/dl/a.tar.gz", nullptr},
        {"https://evil.example/dl/a.tar.gz", nullptr},
        {"https://dorv.local:8443@evil.example/dl/a.tar.gz", nullptr},
        {"https://user@dorv.local:8443/dl/a.tar.gz", nullptr},
        {"//evil.example/a.tar.gz", nullptr},
        {"/dl/../../admin", nullptr},
        {"/dl/%2e%2e/admin", nullptr},
        {"dl/a.tar.gz", nullptr},
        {"file:///etc/passwd", nullptr},
        {"", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        auto got = updates::archive_address(r.url, base, origins);
        if (!r.through_proxy) {
            EXPECT_FALSE(got) << *got;
            continue;
        }
        ASSERT_TRUE(got) << got.error().full();
        EXPECT_EQ(*got, base + r.through_proxy);
    }
}

TEST(UpdateSchedule, WaitsBeforeAndAfterTheFirstSuccess) {
    using O = CheckOutcome;
    struct Row {
        const char* name;
        std::vector<O> outcomes;
        std::vector<std::chrono::seconds> waits;
    } rows[] = {
        {"nooit gelukt", {O::Failed, O::Failed, O::Failed, O::Failed, O::Failed}, {60s, 300s, 3600s, 3600s, 3600s}},
        {"meteen gelukt", {O::NoUpdate, O::Update, O::NoUpdate}, {86400s, 86400s, 86400s}},
        {"mislukt na succes", {O::Failed, O::NoUpdate, O::Failed, O::Failed}, {60s, 86400s, 86400s, 86400s}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CheckSchedule s;
        std::vector<std::chrono::seconds> got;
        for (auto o : r.outcomes) got.push_back(next_update_wait(s, o));
        EXPECT_EQ(got, r.waits);
    }
}

}  // namespace
}  // namespace morquel::test
