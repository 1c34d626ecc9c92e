// "Nu bijwerken" and the update thread against the stand-in Dorv, through the
// real loopback proxy: a release signed at test time by the minisign tool, its
// archive made by tar, and the restart replaced by a seam that records it.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/base64.hpp"
#include "lib/base/version.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "lib/updates/install.hpp"
#include "lib/updates/install_command.hpp"
#include "lib/updates/minisign.hpp"
#include "lib/updates/package_owner.hpp"
#include "lib/updates/updater.hpp"
#include "lib/updates/updates.hpp"
#include "proxy/start_proxy.hpp"
#include "support/dorv_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "support/process.hpp"

namespace morquel::test {
namespace {

namespace fs = std::filesystem;

class UpdateCommandTest : public DorvClientTest {
protected:
    UpdateCommandTest() : DorvClientTest("morquel-update-cmd") {}

    void SetUp() override {
        DorvClientTest::SetUp();
        ASSERT_GE(sodium_init(), 0);
        use(keychain_, dir_ / "data");
        fs::create_directories(dir_ / "data");
        ClientConfig c;
        c.base_url = dorv_->lan_url();
        ASSERT_TRUE(save_client_config(c, dir_ / "data"));
        write_text(dir_ / "data/ca-cert.pem", dorv_->ca_pem());
        keychain_.items["device-token"] = dorv_->token();
        start_proxy(app_);
        ASSERT_TRUE(proxy_base()) << "de proxy draait niet";

        auto keys =
            run_process({"minisign", "-G", "-W", "-p", (dir_ / "k.pub").string(), "-s", (dir_ / "k.key").string()});
        ASSERT_EQ(keys.exit_code, 0) << keys.err;
        app_.update_pubkey = base64_encode(read_text(dir_ / "k.pub"));
        fs::create_directories(dir_ / "app");
        app_.program_path = dir_ / "app/morquel-client";
        write_text(app_.program_path, old_program_);
        app_.desktop = &desktop_;

        install_seams() = {};
        forget_kept_update();
        // Whatever owns programs on the machine that runs the tests, not this one.
        install_seams().dpkg_query = (dir_ / "geen-dpkg-query").string();
        install_seams().restart = [this](const fs::path& p) {
            restarted_.push_back(p);
            return Error("herstart overgeslagen in de test");
        };
    }
    void TearDown() override {
        install_seams() = {};
        DorvClientTest::TearDown();
    }

    std::optional<std::string> proxy_base() {
        auto g = app_.state->proxy.lock();
        if (!g->has_value()) return std::nullopt;
        return (*g)->base();
    }
    // Packs `program` as morquel-client, signs it for `signed_version` and offers
    // it as `offered_version`.
    void offer(const std::string& offered_version, const std::string& signed_version,
               const std::string& program = "#!/bin/sh\necho 1.3.0\n", std::string notes = "Sneller versturen") {
        fs::create_directories(dir_ / "stage");
        write_text(dir_ / "stage/morquel-client", program);
        auto tar = run_process(
            {"tar", "-czf", (dir_ / "u.tar.gz").string(), "-C", (dir_ / "stage").string(), "morquel-client"});
        ASSERT_EQ(tar.exit_code, 0) << tar.err;
        auto sig = run_process({"minisign", "-S", "-s", (dir_ / "k.key").string(), "-t",
                                updates::release_comment(signed_version, "linux-x86_64"), "-m",
                                (dir_ / "u.tar.gz").string(), "-x", (dir_ / "u.minisig").string()});
        ASSERT_EQ(sig.exit_code, 0) << sig.err;
        Json file = {{"base64", base64_encode(read_text(dir_ / "u.tar.gz"))}};
        dorv_->control("PUT", "/updates/files/u.tar.gz", &file);
        Json feed = {{"version", offered_version},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"url", dorv_->lan_url() + "/api/v1/updates/files/u.tar.gz"},
                     {"signature", base64_encode(read_text(dir_ / "u.minisig"))}};
        if (!notes.empty()) feed["notes"] = notes;
        dorv_->control("PUT", "/updates/feed", &feed);
    }
    void withdraw() {
        Json null_feed = nullptr;
        dorv_->control("PUT", "/updates/feed", &null_feed);
    }
    // Incompressible, so the archive is as large as the program and comes in pieces.
    static std::string noise(std::size_t n) {
        std::string s(n, '\0');
        randombytes_buf(s.data(), s.size());
        return s;
    }
    Result<Json> install() { return run_command(app_, *command_table().find("update_installeren"), Json::object()); }
    std::string error_of(const Result<Json>& r) { return r ? std::string("gelukt") : r.error().full(); }

    fakes::FakeDesktop desktop_;
    std::vector<fs::path> restarted_;
    const std::string old_program_ = "oude versie";
};

TEST_F(UpdateCommandTest, InstallsTheVerifiedReleaseAndRestartsIntoIt) {
    offer("1.3.0", "1.3.0");
    auto r = install();
    EXPECT_EQ(error_of(r), "herstart overgeslagen in de test");
    ASSERT_EQ(restarted_.size(), 1u);
    EXPECT_EQ(restarted_[0], app_.program_path);
    EXPECT_EQ(read_text(app_.program_path), "#!/bin/sh\necho 1.3.0\n");
    EXPECT_EQ(read_text(updates::backup_path(app_.program_path)), old_program_);
    EXPECT_FALSE(update_installing().load());
    // The archive went through the proxy, with the device token.
    bool fetched = false;
    for (const auto& e : dorv_->log())
        fetched = fetched || (e["path"] == "/api/v1/updates/files/u.tar.gz" &&
                              e["headers"]["authorization"] == "Bearer " + dorv_->token());
    EXPECT_TRUE(fetched);
    // The restart did not happen, so the app goes on with a proxy again.
    EXPECT_TRUE(proxy_base());
}

TEST_F(UpdateCommandTest, EveryFailureLeavesTheAppAsItWas) {
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::string text;  // the error, or its start
    } rows[] = {
        {"release ingetrokken", [&] { withdraw(); }, kNoUpdateLeftText},
        {"geen nieuwere versie", [&] { offer(kVersion, kVersion); }, kNoUpdateLeftText},
        {"archief weg",
         [&] {
             offer("1.3.0", "1.3.0");
             dorv_->add_fault({{"path", "/api/v1/updates/files/u.tar.gz"}, {"responses", {{{"status", 404}}}}});
         },
         updates::update_status_text(404)},
        {"Dorv weg bij de download",
         [&] {
             offer("1.3.0", "1.3.0");
             dorv_->add_fault({{"path", "/api/v1/updates/files/u.tar.gz"}, {"responses", {{{"status", 502}}}}});
         },
         "De Dorv is nu niet bereikbaar: hij staat uit of de verbinding ermee is weg. Er is niets veranderd: "
         "Morquel werkt gewoon verder. Controleer of de Dorv-Mac aan staat en probeer het daarna opnieuw."},
        {"Dorv-Mac uit",
         [&] {
             offer("1.3.0", "1.3.0");
             dorv_->set_mode("lan", "refuse");
             dorv_->set_mode("relay", "refuse");
         },
         updates::update_status_text(502)},
        {"Dorv weg bij de vraag",
         [&] {
             offer("1.3.0", "1.3.0");
             dorv_->add_fault({{"pathPrefix", "/api/v1/updates/linux"}, {"responses", {{{"status", 502}}}}});
         },
         updates::update_status_text(502)},
        {"download breekt af",
         [&] {
             offer("1.3.0", "1.3.0", noise(200'000));
             Json cut = {{"cutAt", 100}};
             dorv_->control("PUT", "/updates/transfer", &cut);
         },
         "De download van de update brak af: er kwam "},
        {"handtekening voor een oudere versie", [&] { offer("1.3.0", "1.2.9"); },
         "De update is geweigerd: de update is ondertekend voor een andere versie dan aangeboden. Er is niets "
         "veranderd"},
        {"archief zonder programma", [&] { offer("1.3.0", "1.3.0", ""); },
         "De update is geweigerd: het updatearchief bevat een leeg morquel-client"},
        {"programma van het pakketbeheer",
         [&] {
             offer("1.3.0", "1.3.0");
             // As dpkg answers for a file of an installed package.
             write_text(dir_ / "dpkg-query", "#!/bin/sh\necho 'morquel-client: " + app_.program_path.string() + "'\n");
             fs::permissions(dir_ / "dpkg-query", fs::perms::owner_all);
             install_seams().dpkg_query = (dir_ / "dpkg-query").string();
         },
         updates::packaged_update_text("morquel-client")},
        {"feed onleesbaar",
         [&] {
             dorv_->add_fault(
                 {{"pathPrefix", "/api/v1/updates/"}, {"responses", {{{"status", 200}, {"rawBody", "{"}}}}});
         },
         "het antwoord van de Dorv over updates is onleesbaar"},
        {"opname loopt",
         [&] {
             offer("1.3.0", "1.3.0");
             app_.state->finalising = true;
         },
         kUpdateDuringRecordingText},
        {"opname begint tijdens de download",
         [&] {
             offer("1.3.0", "1.3.0");
             install_seams().after_download = [&] { app_.state->finalising = true; };
         },
         kUpdateWaitsForRecordingText},
        {"tweede instantie",
         [&] {
             offer("1.3.0", "1.3.0");
             app_.state->is_primary = false;
         },
         kSecondInstanceText},
        {"geen verbindingslaag",
         [&] {
             offer("1.3.0", "1.3.0");
             stop_proxy(app_);
         },
         "verbindingslaag nog niet actief"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->reset();
        install_seams().after_download = nullptr;
        install_seams().dpkg_query = (dir_ / "geen-dpkg-query").string();
        app_.state->finalising = false;
        app_.state->is_primary = true;
        if (!proxy_base()) start_proxy(app_);
        const auto base_before = proxy_base();
        row.prepare();
        const bool proxy_was_running = proxy_base().has_value();
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full().substr(0, row.text.size()), row.text) << r.error().full();
        // Never a transfer library's English (the text once read "Download request failed with status: 404").
        for (const char* english : {"request", "failed", "status:", "Transferred", "No space"})
            EXPECT_EQ(r.error().full().find(english), std::string::npos) << r.error().full();
        EXPECT_EQ(read_text(app_.program_path), old_program_);
        EXPECT_FALSE(fs::exists(updates::backup_path(app_.program_path)));
        EXPECT_FALSE(update_installing().load());
        EXPECT_TRUE(restarted_.empty());
        // Nothing stopped the proxy: the same one still runs.
        if (proxy_was_running) {
            EXPECT_EQ(proxy_base(), base_before);
        }
    }
}

TEST_F(UpdateCommandTest, ASecondRequestDuringTheFirstIsRefused) {
    offer("1.3.0", "1.3.0");
    std::optional<Result<Json>> second;
    install_seams().after_download = [&] { second = install(); };
    auto first = install();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(error_of(*second), kUpdateBusyText);
    EXPECT_EQ(error_of(first), "herstart overgeslagen in de test");
    EXPECT_FALSE(update_installing().load());
}

TEST_F(UpdateCommandTest, TheDownloadReportsItsProgressAndRecordingMayStartUntilTheInstall) {
    const std::string program = noise(600'000);
    offer("1.3.0", "1.3.0", program);
    const auto archive_size = fs::file_size(dir_ / "u.tar.gz");
    std::optional<bool> installing_during_download;
    install_seams().after_download = [&] { installing_during_download = update_installing().load(); };
    auto r = install();
    EXPECT_EQ(error_of(r), "herstart overgeslagen in de test");
    EXPECT_EQ(installing_during_download, false) << "a recording could not start during the download";
    EXPECT_EQ(read_text(app_.program_path), program);

    auto events = desktop_.events_named(kUpdateProgressEvent);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().payload, (Json{{"fase", "installeren"}}));
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const auto& p = events[i].payload;
        ASSERT_EQ(p["fase"], "downloaden") << p.dump();
        EXPECT_GE(p["ontvangen"].get<std::uint64_t>(), last) << p.dump();
        last = p["ontvangen"].get<std::uint64_t>();
        if (p["totaal"].get<std::uint64_t>() != 0) {
            EXPECT_EQ(p["totaal"].get<std::uint64_t>(), archive_size) << p.dump();
        }
    }
    EXPECT_EQ(last, archive_size) << "the last report is the whole archive";
    EXPECT_EQ(events[events.size() - 2].payload["totaal"].get<std::uint64_t>(), archive_size);
}

TEST_F(UpdateCommandTest, ARecordingBegunDuringTheDownloadKeepsTheVerifiedUpdateForLater) {
    offer("1.3.0", "1.3.0");
    install_seams().after_download = [&] { app_.state->finalising = true; };
    auto first = install();
    EXPECT_EQ(error_of(first), kUpdateWaitsForRecordingText);
    EXPECT_EQ(read_text(app_.program_path), old_program_);
    EXPECT_FALSE(update_installing().load());
    EXPECT_TRUE(desktop_.events_named(kUpdateProgressEvent).back().payload["fase"] == "downloaden");

    install_seams().after_download = nullptr;
    app_.state->finalising = false;
    auto second = install();
    EXPECT_EQ(error_of(second), "herstart overgeslagen in de test");
    EXPECT_EQ(read_text(app_.program_path), "#!/bin/sh\necho 1.3.0\n");
    int fetched = 0;
    for (const auto& e : dorv_->log()) fetched += e["path"] == "/api/v1/updates/files/u.tar.gz";
    EXPECT_EQ(fetched, 1) << "the archive was not fetched again";
}

TEST_F(UpdateCommandTest, ARunningDownloadCanBeCancelled) {
    offer("1.3.0", "1.3.0", noise(200'000));
    Json hold = {{"holdAt", 100'000}};
    dorv_->control("PUT", "/updates/transfer", &hold);
    EXPECT_EQ(cancel_update_download().value(), (Json{{"afgebroken", false}})) << "nothing runs yet";

    std::optional<Result<Json>> result;
    std::thread runner([&] { result = install(); });
    const bool under_way = eventually([&] {
        for (const auto& e : desktop_.events_named(kUpdateProgressEvent))
            if (e.payload.value("ontvangen", 0) == 100'000) return true;
        return false;
    });
    if (!under_way) {
        std::string seen;
        for (const auto& e : desktop_.events) seen += e.event + " " + e.payload.dump() + "\n";
        for (const auto& e : dorv_->log()) seen += e.value("path", "") + " " + e.value("status", Json()).dump() + "\n";
        ADD_FAILURE() << "no progress while the Dorv holds the rest back; seen:\n" << seen;
    }
    EXPECT_EQ(cancel_update_download().value(), (Json{{"afgebroken", true}}));
    runner.join();
    dorv_->control("POST", "/updates/continue");
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().full(), updates::kDownloadCancelledText);
    EXPECT_TRUE(result->error().is<updates::DownloadCancelled>());
    EXPECT_EQ(read_text(app_.program_path), old_program_);
    EXPECT_FALSE(update_installing().load());
    EXPECT_TRUE(restarted_.empty());

    // The next try starts afresh.
    Json normal = Json::object();
    dorv_->control("PUT", "/updates/transfer", &normal);
    EXPECT_EQ(error_of(install()), "herstart overgeslagen in de test");
}

TEST_F(UpdateCommandTest, TheUpdateThreadAnnouncesAndFollowsItsSchedule) {
    using namespace std::chrono_literals;
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::chrono::seconds> waits;
        std::optional<Json> event;
    } rows[] = {
        {"niet gekoppeld", [&] { stop_proxy(app_); }, {20s, 60s, 300s, 3600s, 3600s}, std::nullopt},
        {"geen update (204)", [&] { withdraw(); }, {20s, 86400s, 86400s, 86400s, 86400s}, std::nullopt},
        {"update zonder notities",
         [&] { offer("1.3.0", "1.3.0", "x", ""); },
         {20s, 86400s, 86400s, 86400s, 86400s},
         Json{{"versie", "1.3.0"}, {"notities", ""}}},
        {"update met notities",
         [&] { offer("1.4.0-beta.1", "1.4.0-beta.1"); },
         {20s, 86400s, 86400s, 86400s, 86400s},
         Json{{"versie", "1.4.0-beta.1"}, {"notities", "Sneller versturen"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dorv_->reset();
        if (!proxy_base()) start_proxy(app_);
        {
            std::lock_guard<std::mutex> g(desktop_.m);
            desktop_.events.clear();
        }
        row.prepare();
        std::vector<std::chrono::seconds> waits;
        run_update_checks(app_, [&](std::chrono::seconds s) {
            waits.push_back(s);
            return waits.size() < row.waits.size();
        });
        EXPECT_EQ(waits, row.waits);
        auto events = desktop_.events_named("morquel://update-beschikbaar");
        if (!row.event) {
            EXPECT_TRUE(events.empty());
        } else {
            // Announced again at every daily check while the release stays on offer.
            ASSERT_EQ(events.size(), row.waits.size() - 1);
            EXPECT_EQ(events[0].payload, *row.event);
        }
    }
}

}  // namespace
}  // namespace morquel::test
