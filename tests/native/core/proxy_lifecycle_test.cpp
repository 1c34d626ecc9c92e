// The proxy's life cycle from the pairing result on disk and in the keychain:
// when it starts, what a restart leaves behind, the keychain's answers, a start
// that loses the race with unpairing, and what reaches the log file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <regex>
#include <thread>

#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/shell/commands.hpp"
#include "pairing/pairing.hpp"
#include "proxy/start_proxy.hpp"
#include "proxy/startup.hpp"
#include "support/doctored_pem.hpp"
#include "support/dorv_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_keychain.hpp"
#include "support/http_client.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A keychain whose reads wait until the test lets them go.
class GateKeychain : public fakes::FakeKeychain {
public:
    Result<std::optional<std::string>> get(std::string_view account) override {
        {
            std::unique_lock<std::mutex> l(gate_m);
            waiting = true;
            gate_cv.notify_all();
            gate_cv.wait(l, [&] { return open; });
        }
        return FakeKeychain::get(account);
    }
    void wait_for_reader() {
        std::unique_lock<std::mutex> l(gate_m);
        gate_cv.wait(l, [&] { return waiting; });
    }
    void release() {
        std::lock_guard<std::mutex> l(gate_m);
        open = true;
        gate_cv.notify_all();
    }
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool waiting = false, open = false;
};

class ProxyLifecycleTest : public DorvClientTest {
protected:
    ProxyLifecycleTest() : DorvClientTest("morquel-proxy-life") {}
    void SetUp() override {
        DorvClientTest::SetUp();
        use(keychain_);
    }
    void use(platform::Keychain& k) { DorvClientTest::use(k, dir_.path()); }
    void paired(std::optional<std::string> relay = std::nullopt) {
        ClientConfig c;
        c.base_url = dorv_->lan_url();
        c.relay_url = relay;
        ASSERT_TRUE(save_client_config(c, dir_.path()));
        write_text(dir_ / "ca-cert.pem", dorv_->ca_pem());
        keychain_.items["device-token"] = dorv_->token();
    }
    std::optional<ProxyHandle*> handle() {
        auto g = app_.state->proxy.lock();
        if (!g->has_value()) return std::nullopt;
        return &**g;
    }
    Json proxy_base() { return *run_command(app_, *command_table().find("proxy_base"), Json::object()); }
};

TEST_F(ProxyLifecycleTest, NotStartedWithoutAUsablePairing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"geen config", [](const fs::path&) {}},
        {"lege base_url", [](const fs::path& d) { write_text(d / "config.json", R"({"base_url": ""})"); }},
        {"config onleesbaar", [](const fs::path& d) { write_text(d / "config.json", "{"); }},
        {"http",
         [](const fs::path& d) {
             write_text(d / "config.json", R"({"base_url": "http://127.0.0.1:1"})");
             write_text(d / "ca-cert.pem", "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n");
         }},
        {"geen ca-cert",
         [](const fs::path& d) { write_text(d / "config.json", R"({"base_url": "https://127.0.0.1:1"})"); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        c.prepare(dir_.path());
        start_proxy(app_);
        EXPECT_FALSE(handle()) << c.name;
        EXPECT_EQ(proxy_base(), Json(nullptr)) << c.name;
    }
}

TEST_F(ProxyLifecycleTest, ARestartReplacesPortAndToken) {
    paired();
    start_proxy(app_);
    ASSERT_TRUE(handle());
    const std::string first_base = proxy_base().get<std::string>();
    start_proxy(app_);
    const std::string second_base = proxy_base().get<std::string>();
    EXPECT_NE(first_base, second_base);
    EXPECT_NE(first_base.substr(first_base.rfind('/') + 1), second_base.substr(second_base.rfind('/') + 1));
    EXPECT_NE(first_base.substr(0, first_base.find("/p/")), second_base.substr(0, second_base.find("/p/")));
    EXPECT_EQ(http_call({.url = second_base + "/health"}).status, 200);
    // The first proxy is gone: its port takes no more connections.
    auto old = http_call({.url = first_base + "/health", .timeout_ms = 2000});
    EXPECT_NE(old.error, "");
    EXPECT_EQ(old.status, 0);
    EXPECT_TRUE(std::regex_match(second_base, std::regex(R"(http://127\.0\.0\.1:\d+/p/[0-9a-f]{32})"))) << second_base;
    // Nor does the old token open the new proxy.
    const std::string old_token = first_base.substr(first_base.rfind('/') + 1);
    const std::string new_origin = second_base.substr(0, second_base.find("/p/"));
    EXPECT_EQ(http_call({.url = new_origin + "/p/" + old_token + "/health"}).status, 403);
}

TEST_F(ProxyLifecycleTest, TheStartUpTaskRunsOffTheCallersThread) {
    paired();
    Runtime rt(1, 1);
    app_.runtime = &rt;
    start_startup_proxy_task(app_);
    EXPECT_TRUE(eventually([&] { return handle().has_value(); }));
    app_.runtime = nullptr;
}

TEST_F(ProxyLifecycleTest, KeychainAnswersAtStart) {
    // Missing: the proxy runs and forwards without a token.
    paired();
    keychain_.items.clear();
    start_proxy(app_);
    ASSERT_TRUE(handle());
    auto r = http_call({.url = proxy_base().get<std::string>() + "/api/v1/test/echo"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("authorization"), std::string::npos) << r.body;

    // Locked: the proxy runs, but answers 503 rather than forward without a token.
    stop_proxy(app_);
    keychain_.items["device-token"] = dorv_->token();
    keychain_.get_error = "de sleutelbos is vergrendeld";
    start_proxy(app_);
    ASSERT_TRUE(handle());
    auto locked = http_call({.url = proxy_base().get<std::string>() + "/api/v1/test/echo"});
    EXPECT_EQ(locked.status, 503);
    // Not said to be locked by the keychain itself: the interface says the
    // keyring does not answer, not that it is locked.
    EXPECT_EQ(Json::parse(locked.body)["reden"], "sleutelbos_onbereikbaar") << locked.body;

    // Said to be locked: the answer says so.
    stop_proxy(app_);
    keychain_.get_error.reset();
    keychain_.get_locked = true;
    start_proxy(app_);
    auto said = http_call({.url = proxy_base().get<std::string>() + "/api/v1/test/echo"});
    EXPECT_EQ(said.status, 503);
    EXPECT_EQ(Json::parse(said.body)["reden"], "sleutelbos_vergrendeld") << said.body;
    EXPECT_TRUE(dorv_->log().size() <= 1u);  // only the first, token-less request above
}

TEST_F(ProxyLifecycleTest, TheRelayFromConfigIsTheSecondRoute) {
    paired(dorv_->relay_url());
    start_proxy(app_);
    dorv_->set_mode("lan", "refuse");
    auto r = http_call({.url = proxy_base().get<std::string>() + "/__morquel/verbinding"});
    EXPECT_EQ(r.body, R"({"verbonden":true,"route":"relay"})");
}

// A keyring that waits for its user to unlock it holds no start back: the
// proxy is placed at once, names the keyring (not the Dorv) while the answer
// is out, and carries the token once it comes.
TEST_F(ProxyLifecycleTest, AStartDoesNotWaitOnTheKeychain) {
    GateKeychain gate;
    gate.items["device-token"] = dorv_->token();
    use(gate);
    paired();
    start_proxy(app_);
    ASSERT_TRUE(handle());
    auto waiting = http_call({.url = proxy_base().get<std::string>() + "/api/v1/test/echo"});
    EXPECT_EQ(waiting.status, 503);
    EXPECT_EQ(Json::parse(waiting.body)["reden"], "sleutelbos_vergrendeld") << waiting.body;
    EXPECT_TRUE(gate.waiting);
    EXPECT_TRUE(dorv_->log().empty());
    gate.release();
    HttpResult r;
    for (;;) {
        r = http_call({.url = proxy_base().get<std::string>() + "/api/v1/test/echo"});
        if (r.status != 503) break;
    }
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Bearer " + dorv_->token()), std::string::npos) << r.body;
    // An unpair still takes the proxy away.
    ASSERT_TRUE(unpair_device(app_));
    EXPECT_FALSE(handle());
}

TEST_F(ProxyLifecycleTest, ABadCertificateLeavesTheRunningProxyAlone) {
    paired();
    start_proxy(app_);
    const std::string before = proxy_base().get<std::string>();
    write_text(dir_ / "ca-cert.pem", "geen certificaat");
    start_proxy(app_);
    EXPECT_EQ(proxy_base().get<std::string>(), before);
}

// A stored CA text that hides a second CA from the fingerprint: the proxy
// does not start on it at all (it would trust the hidden one), and says why.
TEST_F(ProxyLifecycleTest, ADoctoredCertificateStartsNoProxy) {
    TempDir logs("morquel-proxy-log");
    log::open(logs.path());
    paired();
    write_text(dir_ / "ca-cert.pem", doctored_ca_pem(dorv_->ca_pem(), dorv_->info()["foreignCa"].get<std::string>()));
    start_proxy(app_);
    EXPECT_FALSE(handle());
    EXPECT_EQ(proxy_base(), Json(nullptr));
    log::flush();
    std::string text;
    for (auto& e : fs::directory_iterator(logs.path())) text += read_text(e.path());
    log::close();
    EXPECT_NE(text.find(std::string("verbindingslaag niet gestart: ") + kStoredCaUntrustedText + ": regel "),
              std::string::npos)
        << text;

    // Paired again with the Dorv's own text, it starts and reaches the Dorv.
    write_text(dir_ / "ca-cert.pem", dorv_->ca_pem());
    start_proxy(app_);
    ASSERT_TRUE(handle());
    EXPECT_EQ(http_call({.url = proxy_base().get<std::string>() + "/__morquel/verbinding"}).body,
              R"({"verbonden":true,"route":"LAN"})");
}

TEST_F(ProxyLifecycleTest, TheLogHoldsNeitherTokenNorQuery) {
    TempDir logs("morquel-proxy-log");
    log::open(logs.path());
    paired();
    start_proxy(app_);
    const std::string base = proxy_base().get<std::string>();
    const std::string token = base.substr(base.rfind('/') + 1);
    http_call({.url = base + "/api/v1/test/echo?geheim=zoekterm"});
    http_call({.url = base + "/__morquel/verbinding?geheim=zoekterm"});
    dorv_->set_mode("lan", "refuse");
    dorv_->set_mode("relay", "refuse");
    http_call({.url = base + "/api/v1/test/echo?geheim=zoekterm"});
    start_proxy(app_);
    stop_proxy(app_);
    log::flush();
    std::string text;
    for (auto& e : fs::directory_iterator(logs.path())) text += read_text(e.path());
    log::close();
    EXPECT_NE(text.find("verbindingslaag actief op 127.0.0.1:"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find("zoekterm"), std::string::npos) << text;
    EXPECT_EQ(text.find(dorv_->token()), std::string::npos) << text;
}

}  // namespace
}  // namespace morquel::test
