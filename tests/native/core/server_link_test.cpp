// open_server_link: the order of its checks, shown with a counting keychain,
// and a link that really reaches the stand-in over its routes.
#include <gtest/gtest.h>

#include "lib/connection/client_config.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/connection/server_link.hpp"
#include "support/doctored_pem.hpp"
#include "support/fake_keychain.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
using morquel::fakes::FakeKeychain;
using morquel::test::TempDir;
using morquel::test::write_text;
namespace fs = std::filesystem;

namespace {

const char* kCa =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfjCCASWgAwIBAgIUYx2bWnGmM3c3m7b0pV6v6m9FQ0kwCgYIKoZIzj0EAwIw\n"
    "FTETMBEGA1UEAwwKVGVzdCBMaW5rIENBMB4XDTI2MDEwMTAwMDAwMFoXDTM2MDEw\n"
    "MTAwMDAwMFowFTETMBEGA1UEAwwKVGVzdCBMaW5rIENBMFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAE\n"
    "-----END CERTIFICATE-----\n";

TEST(ServerLink, ChecksFailInTheirOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> config;  // raw config.json
        bool token;
        std::optional<std::string> ca;
        std::string error;  // full text, or its start when it ends with "…"
        // Compared with the fake keychain's count after the call: 0 means the check failed before
        // the token was looked up, 1 that the lookup came first.
        int keychain_reads;
    };
    // The real path is known only once a row has its temporary folder, so the rows carry this
    // marker and the loop swaps the path in.
    const std::string ca_path = "<ca-cert.pem>";
    Case cases[] = {
        // An http address or a missing token is reported before the keychain,
        // respectively ca-cert.pem, is touched.
        {"no config", std::nullopt, true, kCa, kNotPairedText, 0},
        {"empty address", R"({"base_url":""})", true, kCa, kNotPairedText, 0},
        {"config unreadable", "{", true, kCa, "config parsen: …", 0},
        {"http address", R"({"base_url":"http://dorv.local:8443"})", true, kCa, kInsecureUrlText, 0},
        {"upper-case scheme", R"({"base_url":"HTTPS://dorv.local:8443"})", true, kCa, kInsecureUrlText, 0},
        {"too short", R"({"base_url":"https:/"})", true, kCa, kInsecureUrlText, 0},
        {"token missing before the certificate", R"({"base_url":"https://dorv.local:8443"})", false, std::nullopt,
         "device-token ontbreekt (opnieuw koppelen?): device-token uit keychain lezen: geen sleutelbos-item gevonden",
         1},
        {"certificate missing", R"({"base_url":"https://dorv.local:8443"})", true, std::nullopt,
         "CA-cert lezen: " + ca_path + ": …", 1},
        {"certificate unusable", R"({"base_url":"https://dorv.local:8443"})", true, std::string("geen pem"),
         std::string(kStoredCaUntrustedText) + ": regel 1: geen BEGIN/END CERTIFICATE-regel en geen base64", 1},
    };
    for (const auto& c : cases) {
        TempDir d("morquel-link");
        FakeKeychain k;
        // The "certificate missing" row has its token read, and a token kept from it could leave
        // the next row with zero reads instead of the expected one.
        cache_device_token(std::nullopt);
        if (c.config) write_text(d / "config.json", *c.config);
        if (c.token) k.items["device-token"] = "tok";
        if (c.ca) write_text(d / "ca-cert.pem", *c.ca);
        std::string want = c.error;
        if (want.find(ca_path) != std::string::npos)
            want.replace(want.find(ca_path), ca_path.size(), (d / "ca-cert.pem").string());
        auto link = open_server_link(d.path(), k);
        ASSERT_FALSE(link.ok()) << c.name;
        const std::string got = link.error().full();
        // The ellipsis takes three bytes in UTF-8, hence the 3, and the size test keeps the
        // subtraction from wrapping on a shorter text. The rfind with position 0 matches only at
        // the start, so "config parsen: …" accepts whatever the parser adds after "config parsen:
        // ".
        if (want.size() >= 3 && want.compare(want.size() - 3, 3, "…") == 0) {
            EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, want) << c.name;
        }
        EXPECT_EQ(k.gets, c.keychain_reads) << c.name;
    }
    cache_device_token(std::nullopt);
}

TEST(ServerLink, OpensWithRoutesTokenFingerprintAndAWorkingClient) {
    cache_device_token(std::nullopt);
    auto dorv = morquel::test::StandInDorv::start();
    TempDir dir("morquel-link");
    FakeKeychain keychain;
    keychain.items["device-token"] = dorv->token();
    write_text(dir / "ca-cert.pem", dorv->ca_pem());
    ASSERT_TRUE(save_client_config({dorv->lan_url(), 3, "Laptop", " " + dorv->relay_url() + " "}, dir.path()).ok());

    auto link = open_server_link(dir.path(), keychain);
    ASSERT_TRUE(link.ok()) << link.error().full();
    // The relay address was saved with a space on either side; it must come back trimmed, and
    // after the LAN address.
    EXPECT_EQ(link->routes, (std::vector<std::string>{dorv->lan_url(), dorv->relay_url()}));
    EXPECT_EQ(link->device_token, dorv->token());
    EXPECT_EQ(link->fingerprint, fingerprint_certificate(dorv->ca_pem()));
    EXPECT_EQ(link->preferred, 0u);
    for (const auto& url : link->routes) {
        HttpRequest req;
        req.url = url + "/api/v1/niets";
        req.headers = {{"Authorization", "Bearer " + link->device_token}};
        auto r = link->client.send(req);
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r->status, 404);  // through the token check, to the unknown-route answer
    }

    // A relay equal to the stored address leaves one URL.
    ASSERT_TRUE(save_client_config({dorv->lan_url(), 3, "Laptop", dorv->lan_url() + "/"}, dir.path()).ok());
    auto single = open_server_link(dir.path(), keychain);
    ASSERT_TRUE(single.ok());
    // The saved relay differs from the LAN address by a trailing slash, so one route remains only
    // if that slash is ignored in the comparison.
    EXPECT_EQ(single->routes, std::vector<std::string>{dorv->lan_url()});
    EXPECT_EQ(keychain.gets, 1);  // the token came from the cache the second time

    // A stored text with a CA the fingerprint does not cover opens no link at all.
    write_text(dir / "ca-cert.pem",
               morquel::test::doctored_ca_pem(dorv->ca_pem(), dorv->info()["foreignCa"].get<std::string>()));
    auto doctored = open_server_link(dir.path(), keychain);
    ASSERT_FALSE(doctored.ok());
    // Only the outer text is compared here; the "certificate unusable" row above pins a full text
    // that begins with the same message.
    EXPECT_EQ(doctored.error().outer(), kStoredCaUntrustedText);
    cache_device_token(std::nullopt);
}

}  // namespace
