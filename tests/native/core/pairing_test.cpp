// Pairing and unpairing against the stand-in Dorv: the check code, the
// candidate addresses and their fall-back, the claim, the order of the saves
// (proven by making each one fail) and what unpairing leaves alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/connection/client_config.hpp"
#include "lib/connection/connection_errors.hpp"
#include "lib/connection/device_token.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/shell/commands.hpp"
#include "pairing/pairing.hpp"
#include "proxy/start_proxy.hpp"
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

// Four groups of five, upper case, as the Dorv shows it.
std::string grouped(const std::string& hex20) {
    std::string out;
    // Reads exactly 20 characters, so a shorter input is out of bounds. Dashes go in before
    // positions 5, 10 and 15, which makes 23 characters in all.
    for (std::size_t i = 0; i < 20; ++i) {
        if (i && i % 5 == 0) out += '-';
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex20[i])));
    }
    return out;
}

class PairingTest : public DorvClientTest {
protected:
    PairingTest() : DorvClientTest("morquel-pairing") {}
    void SetUp() override {
        DorvClientTest::SetUp();
        use(keychain_, dir_.path() / "data");
        fingerprint_ = fingerprint_certificate(dorv_->ca_pem());
    }

    // The spaces and the tab around the code and the name are deliberate: the claim and the stored
    // config must show them trimmed. The check code is right by default, so a test that wants a
    // refusal there overwrites it.
    PairArgs args(std::optional<std::string> base, std::optional<std::string> relay = std::nullopt) {
        PairArgs a;
        a.code = "  KOPPEL-1234 ";
        a.device_name = " Laptop Anna\t";
        a.base_url = std::move(base);
        a.relay_url = std::move(relay);
        a.fingerprint = grouped(fingerprint_.substr(0, 20));
        return a;
    }
    fs::path file(const char* name) const { return app_.state->data_dir / name; }
    // One string per request the Dorv logged, in order, such as "lan GET /api/v1/pair/ca". The
    // first word tells which of the two addresses was used, so a test can prove that the relay was
    // or was not tried.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (auto& e : dorv_->log())
            out.push_back(e["endpoint"].get<std::string>() + " " + e["method"].get<std::string>() + " " +
                          e["path"].get<std::string>());
        return out;
    }
    // Covers the three places pairing writes to. Any keychain item counts, not just the token, so
    // this only works in tests that start with an empty keychain.
    bool nothing_saved() const {
        return !fs::exists(file("ca-cert.pem")) && !fs::exists(file("config.json")) && keychain_.items.empty();
    }
    // Empty when no proxy runs. The lock is held until the result has been built, so the proxy
    // cannot be swapped out halfway through the read.
    std::optional<std::string> proxy_base() {
        auto g = app_.state->proxy.lock();
        if (!g->has_value()) return std::nullopt;
        return (*g)->base();
    }

    std::string fingerprint_;
};

TEST_F(PairingTest, PairsOverTheLanStoresEverythingAndStartsTheProxy) {
    auto r = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_TRUE(r) << r.error().full();
    // Compares the whole compact text, so field order and number types are fixed along with the
    // values.
    EXPECT_EQ(to_compact(*r),
              R"({"user_id":42,"base_url":")" + dorv_->lan_url() + R"(","device_name":"Laptop Anna","route":"LAN"})");
    EXPECT_EQ(read_text(file("ca-cert.pem")), dorv_->ca_pem());
    EXPECT_EQ(keychain_.items["device-token"], dorv_->token());
    auto cfg = load_client_config(app_.state->data_dir);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->base_url, dorv_->lan_url());
    EXPECT_EQ(cfg->user_id, 42);
    EXPECT_EQ(cfg->device_name, "Laptop Anna");
    EXPECT_EQ(cfg->relay_url, std::nullopt);

    // The certificate fetch went first and carried nothing secret; the claim
    // carried the trimmed code and name.
    auto log = dorv_->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/api/v1/pair/ca");
    EXPECT_FALSE(log[0]["headers"].contains("authorization"));
    EXPECT_EQ(log[0]["headers"]["user-agent"], "MorquelClient/1.2.4");
    EXPECT_EQ(log[1]["path"], "/api/v1/pair/claim");
    auto claims = dorv_->state()["pair"]["claims"];
    EXPECT_EQ(claims.dump(), R"([{"code":"KOPPEL-1234","device_name":"Laptop Anna","platform":"macos"}])");

    auto base = proxy_base();
    ASSERT_TRUE(base);
    // This request carries no token of its own. The echo shows the headers the Dorv received, so
    // finding the token there proves that the proxy was started with the one just claimed.
    auto through = http_call({.url = *base + "/api/v1/test/echo"});
    EXPECT_EQ(through.status, 200);
    EXPECT_NE(through.body.find("Bearer " + dorv_->token()), std::string::npos);

    // A second pairing is refused while this one stands.
    auto again = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(),
              "Dit apparaat is al gekoppeld aan een Dorv. Ontkoppel het eerst en koppel daarna opnieuw.");
}

TEST_F(PairingTest, CheckCodes) {
    const std::string fp = fingerprint_;
    std::string wrong = fp.substr(0, 20);
    // Changes only the last of the 20 characters and keeps it a hex digit, so the code has the
    // right length and form and can fail on comparison alone.
    wrong[19] = wrong[19] == 'a' ? 'b' : 'a';
    // Only hex digits count towards the length: in the "zz-…-xx" case the z, x and dashes drop out
    // and 19 remain, one too few. Grouping, letter case and outer spaces do not matter. The full
    // fingerprint is accepted as well, but one digit more is a mismatch, not a longer match.
    struct Case {
        std::string typed;
        std::string outcome;  // "ok", or the start of the error text
        bool asks_dorv;
    } cases[] = {
        {grouped(fp.substr(0, 20)), "ok", true},
        {fp.substr(0, 20), "ok", true},
        {" " + fp + " ", "ok", true},
        {fp + "0", "Het controlegetal komt NIET overeen", true},
        {wrong, "Het controlegetal komt NIET overeen", true},
        {fp.substr(0, 19), "Het controlegetal is te kort", false},
        {"zz-" + fp.substr(0, 19) + "-xx", "Het controlegetal is te kort", false},
        {"   ", "Vul het controlegetal in", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        // A case that succeeded leaves a paired device behind, and a paired device refuses the
        // next pairing before looking at the code. Folder and keychain are therefore emptied each
        // round.
        fs::remove_all(app_.state->data_dir);
        keychain_.items.clear();
        auto a = args(dorv_->lan_url());
        a.fingerprint = c.typed;
        auto r = pair_device(app_, a);
        if (c.outcome == "ok") {
            EXPECT_TRUE(r) << c.typed << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r) << c.typed;
            // rfind with position 0 is a starts-with test: it gives 0 on a match and npos
            // otherwise.
            EXPECT_EQ(r.error().full().rfind(c.outcome, 0), 0u) << r.error().full();
            EXPECT_TRUE(nothing_saved()) << c.typed;
            EXPECT_TRUE(dorv_->state()["pair"]["claims"].empty()) << "de koppelcode ging de draad op: " << c.typed;
        }
        // A code that is empty or too short is refused without any request. A wrong one can only
        // be judged after the certificate was fetched, so there the Dorv is asked, but the claim
        // never follows.
        EXPECT_EQ(!requests().empty(), c.asks_dorv) << c.typed;
        stop_proxy(app_);
    }
    auto a = args(dorv_->lan_url());
    // A missing check code is treated like a blank one.
    a.fingerprint.reset();
    EXPECT_EQ(pair_device(app_, a).error().full().rfind("Vul het controlegetal in", 0), 0u);
}

TEST_F(PairingTest, AnOldOrForeignDorvIsRefusedBeforeAnyClaim) {
    struct Case {
        Json pair_state;
        std::string text;
    } cases[] = {
        {{{"checkLength", 12}},
         "Deze Dorv toont nog het korte controlegetal (oudere versie). Werk eerst de Dorv bij — deze app koppelt "
         "alleen nog met het controlegetal van 20 tekens."},
        {{{"checkLength", nullptr}}, "Deze Dorv toont nog het korte controlegetal"},
        // Both addresses asked, both texts given.
        {{{"caMode", "missing"}},
         "In de praktijk: Op dit adres antwoordt geen Dorv die het controlegetal "
         "ondersteunt. Controleer het adres, of werk de Dorv bij"},
        {{{"caMode", "garbage"}},
         "In de praktijk: Op dit adres antwoordt geen Dorv die het controlegetal "
         "ondersteunt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair_state.dump());
        // Clears the settings and the request log of the previous case; otherwise the counts below
        // would add up over the loop.
        dorv_->reset();
        dorv_->patch_state({{"pair", c.pair_state}});
        auto r = pair_device(app_, args(dorv_->lan_url(), dorv_->relay_url()));
        ASSERT_FALSE(r) << c.pair_state.dump();
        EXPECT_EQ(r.error().full().rfind(c.text, 0), 0u) << r.error().full();
        EXPECT_TRUE(nothing_saved());
        // Looks at whether the key is present, not at its value, so the case with a null length
        // counts as an old Dorv too.
        bool old = c.pair_state.contains("checkLength");
        // An old Dorv ends pairing at once; no suitable Dorv moves on to the relay.
        auto seen = requests();
        EXPECT_EQ(seen.front(), "lan GET /api/v1/pair/ca");
        EXPECT_EQ(seen.size(), old ? 1u : 2u) << c.pair_state.dump();
    }
}

// A CA appended on a line ending in "-----" leaves the fingerprint, and so the
// check code, unchanged; pairing refuses the text before the code leaves.
TEST_F(PairingTest, ACertificateTextWithMoreThanTheFingerprintCoversIsRefused) {
    const std::string doctored = doctored_ca_pem(dorv_->ca_pem(), dorv_->info()["foreignCa"].get<std::string>());
    // Guards the premise of this test: both texts give the same fingerprint. Without it the
    // refusals below could come from an ordinary mismatch and would prove nothing about the extra
    // text.
    ASSERT_EQ(fingerprint_certificate(doctored), fingerprint_);
    struct Case {
        const char* name;
        Json pair_state;
        std::string text;
        std::vector<std::string> requests;
    } cases[] = {
        {"in the certificate fetch",
         {{"caText", doctored}},
         "Het certificaat van deze Dorv bevat meer dan het controlegetal dekt. De app vertrouwt het niet en heeft "
         "de koppelcode niet verstuurd. Koppel opnieuw; gebeurt dit weer, stop dan met koppelen en waarschuw je "
         "beheerder — mogelijk zit er iets tussen jou en de Dorv.",
         {"lan GET /api/v1/pair/ca"}},
        {"in the claim's answer",
         {{"claimCa", "text"}, {"claimCaText", doctored}},
         "De Dorv gaf bij het koppelen een ander certificaat terug dan zojuist geverifieerd. Koppeling "
         "afgebroken — waarschuw je beheerder.",
         {"lan GET /api/v1/pair/ca", "lan POST /api/v1/pair/claim"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorv_->reset();
        dorv_->patch_state({{"pair", c.pair_state}});
        // A working relay is offered on purpose. That it stays out of the request list shows that
        // this refusal ends pairing instead of moving on to the next address.
        auto r = pair_device(app_, args(dorv_->lan_url(), dorv_->relay_url()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), c.text);
        EXPECT_EQ(requests(), c.requests);  // an ordinary refusal: the relay is not tried
        EXPECT_TRUE(nothing_saved());
        EXPECT_FALSE(proxy_base());
    }
    EXPECT_EQ(dorv_->state()["pair"]["claims"].size(), 1u);  // the second case's; the first sent no code
}

// Pairing answers are a certificate and a few fields; a peer that sends more
// (or never stops) is cut off at 1 MiB with a text of its own.
TEST_F(PairingTest, AnswersPastOneMebibyteAreCutOff) {
    const std::size_t mib = std::size_t{1} << 20;
    // Builds a well-formed 200 answer of the given size, all spaces, with a matching
    // content-length. The cases use 1 MiB plus one byte, the smallest size that must be refused.
    auto raw = [](std::size_t size) {
        return Json{{"status", 200},
                    {"headers", {{"content-type", "application/json"}, {"content-length", std::to_string(size)}}},
                    {"rawBody", std::string(size, ' ')}};
    };
    const std::string fetch_text =
        "Op dit adres kwam een antwoord van meer dan 1 MiB terug; zo antwoordt geen Dorv bij het koppelen. "
        "Controleer het adres van de Dorv.";
    struct Case {
        const char* name;
        Json pair_state;
        Json fault;  // null: none
        std::string text;
    } cases[] = {
        {"a certificate fetch that streams on", {{"caMode", "endless"}}, nullptr, fetch_text},
        {"a certificate fetch that announces too much",
         Json::object(),
         {{"path", "/api/v1/pair/ca"}, {"responses", {raw(mib + 1)}}},
         fetch_text},
        {"a claim answer that announces too much",
         Json::object(),
         {{"path", "/api/v1/pair/claim"}, {"responses", {raw(mib + 1)}}},
         "koppel-respons lezen: het antwoord is groter dan 1 MiB en is afgebroken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorv_->reset();
        dorv_->patch_state({{"pair", c.pair_state}});
        if (!c.fault.is_null()) dorv_->add_fault(c.fault);
        auto r = pair_device(app_, args(dorv_->lan_url()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), c.text);
        EXPECT_TRUE(nothing_saved());
    }
    // Exactly 1 MiB of white space around a real answer still pairs.
    dorv_->reset();
    std::string answer = to_compact(Json{{"ca_cert", dorv_->ca_pem()}, {"controlegetal_lengte", 20}});
    // JSON allows white space after the value, so the padded answer still parses. The padding
    // fills it up to exactly 1048576 bytes, which puts the boundary between this case and the
    // one-byte-over cases above.
    answer += std::string(mib - answer.size(), ' ');
    dorv_->add_fault(
        {{"path", "/api/v1/pair/ca"},
         {"responses",
          {{{"status", 200}, {"headers", {{"content-length", std::to_string(mib)}}}, {"rawBody", answer}}}}});
    auto ok = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_TRUE(ok) << ok.error().full();
    stop_proxy(app_);
}

TEST_F(PairingTest, LanClosedRelayWorks) {
    dorv_->set_mode("lan", "refuse");
    // The slashes at the end must be gone from both the returned address and the stored relay.
    auto r = pair_device(app_, args(dorv_->lan_url(), dorv_->relay_url() + "//"));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ((*r)["route"], "relay");
    // The result names the address that worked, while the config keeps both: the LAN address stays
    // base_url although it was closed during pairing.
    EXPECT_EQ((*r)["base_url"], dorv_->relay_url());
    auto cfg = load_client_config(app_.state->data_dir);
    EXPECT_EQ(cfg->base_url, dorv_->lan_url());
    EXPECT_EQ(cfg->relay_url, dorv_->relay_url());
    // A refused connection never becomes a request, so the failed LAN attempt leaves no entry in
    // the log.
    EXPECT_EQ(requests(), (std::vector<std::string>{"relay GET /api/v1/pair/ca", "relay POST /api/v1/pair/claim"}));
}

TEST_F(PairingTest, BothUnreachableGivesBothTexts) {
    dorv_->set_mode("lan", "refuse");
    dorv_->set_mode("relay", "refuse");
    auto r = pair_device(app_, args(dorv_->lan_url(), dorv_->relay_url()));
    ASSERT_FALSE(r);
    // The texts come in the order in which the addresses were tried, each behind its own label.
    EXPECT_EQ(r.error().full(), "In de praktijk: " + refused_text() + " Op afstand: " + refused_text());
    EXPECT_TRUE(nothing_saved());
}

TEST_F(PairingTest, CandidateAddresses) {
    // A relay that differs from the base only in case is one candidate.
    const std::string lan = dorv_->lan_url();
    // Dropping the first 5 characters removes "https", so only the scheme's case and the final
    // slash differ from the LAN address. Two requests in total, one fetch and one claim, show that
    // the pair was treated as a single candidate.
    std::string upper = "HTTPS" + lan.substr(5) + "/";
    auto r = pair_device(app_, args(lan, upper));
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ((*r)["route"], "LAN");

    // Anything not https is refused before a request.
    for (auto [base, relay] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {"http://" + lan.substr(8), std::nullopt},
             {lan, "http://127.0.0.2:1"},
             {std::nullopt, "127.0.0.2:1"},
             {std::nullopt, "////"}}) {
        SetUp();
        fs::remove_all(app_.state->data_dir);
        // One bad address is enough: the second case has a good LAN address and is still refused
        // because of its relay. "////" has nothing left once its slashes are stripped, and so
        // leaves no address to try.
        auto rr = pair_device(app_, args(base, relay));
        ASSERT_FALSE(rr);
        EXPECT_EQ(rr.error().full(),
                  "Koppelen kan alleen over een beveiligde verbinding (https). Controleer het adres van de Dorv.");
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(PairingTest, TheClaimsAnswers) {
    // The last two cases differ in what changed: another certificate ends the pairing even though
    // the claim was accepted, while the same certificate with CRLF line ends has the same
    // fingerprint and passes.
    struct Case {
        Json pair_state;
        std::string text;  // empty: succeeds
    } cases[] = {
        {{{"used", {"KOPPEL-1234"}}}, "koppelen mislukt (410 Gone). Controleer de code — die is 10 minuten geldig."},
        {{{"codes", Json::array()}},
         "koppelen mislukt (404 Not Found). Controleer de code — die is 10 minuten geldig."},
        {{{"claimCa", "foreign"}},
         "De Dorv gaf bij het koppelen een ander certificaat terug dan zojuist geverifieerd. Koppeling "
         "afgebroken — waarschuw je beheerder."},
        {{{"claimCa", "crlf"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair_state.dump());
        SetUp();
        fs::remove_all(app_.state->data_dir);
        keychain_.items.clear();
        dorv_->patch_state({{"pair", c.pair_state}});
        auto r = pair_device(app_, args(dorv_->lan_url()));
        if (c.text.empty()) {
            ASSERT_TRUE(r) << r.error().full();
            // Same certificate, other line breaks: the claim's own text is stored.
            auto stored = read_text(file("ca-cert.pem"));
            EXPECT_NE(stored.find("\r\n"), std::string::npos);
            EXPECT_EQ(fingerprint_certificate(stored), fingerprint_);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().full(), c.text);
            EXPECT_TRUE(nothing_saved()) << c.pair_state.dump();
        }
        stop_proxy(app_);
    }
}

TEST_F(PairingTest, ARelayFromTheClaimIsKeptOnlyWhenHttps) {
    // No relay is typed in here, so what ends up in the config comes from the claim. An unusable
    // one is dropped and pairing still succeeds, unlike a typed relay without https, which stops
    // it. The first case also loses its final slash and space.
    struct Case {
        Json relay;
        std::optional<std::string> kept;
    } cases[] = {
        {"https://relay.example/dorv/ ", "https://relay.example/dorv"},
        {"http://relay.example", std::nullopt},
        {"relay.example", std::nullopt},
        {"   ", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay.dump());
        SetUp();
        fs::remove_all(app_.state->data_dir);
        dorv_->patch_state({{"pair", {{"claimRelay", c.relay}}}});
        auto r = pair_device(app_, args(dorv_->lan_url()));
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(load_client_config(app_.state->data_dir)->relay_url, c.kept) << c.relay.dump();
        stop_proxy(app_);
    }
}

TEST_F(PairingTest, SavesGoCertificateThenTokenThenConfig) {
    // The certificate cannot be written: nothing else happens.
    fs::create_directories(file("ca-cert.pem") / "bezet");
    // A folder with something in it now stands where the file should go, so the write fails
    // without any need to change permissions.
    auto r1 = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().full().rfind("CA-cert opslaan: ", 0), 0u) << r1.error().full();
    // Counts attempts to store, so it also shows that the keychain was not even tried.
    EXPECT_EQ(keychain_.sets, 0);
    EXPECT_FALSE(fs::exists(file("config.json")));
    fs::remove_all(file("ca-cert.pem"));

    // The keychain refuses: the certificate is there, config.json is not.
    dorv_->reset();
    keychain_.set_error = "sleutelbos vergrendeld";
    auto r2 = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().full().rfind("device-token in keychain opslaan: ", 0), 0u) << r2.error().full();
    EXPECT_TRUE(fs::exists(file("ca-cert.pem")));
    EXPECT_FALSE(fs::exists(file("config.json")));
    // The certificate alone does not make a device paired. Because config.json is written last, a
    // pairing that broke off earlier can simply be tried again.
    EXPECT_FALSE(is_device_paired(app_.state->data_dir));
    keychain_.set_error.reset();

    // config.json cannot be written: certificate and token are saved, the
    // device still counts as unpaired, and no proxy runs.
    dorv_->reset();
    // Removes the certificate left by the second attempt; otherwise its presence below would not
    // prove that the third attempt wrote it.
    fs::remove(file("ca-cert.pem"));
    fs::create_directories(file("config.json") / "bezet");
    auto r3 = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error().full().rfind("config schrijven: ", 0), 0u) << r3.error().full();
    EXPECT_TRUE(fs::exists(file("ca-cert.pem")));
    EXPECT_EQ(keychain_.items["device-token"], dorv_->token());
    EXPECT_FALSE(is_device_paired(app_.state->data_dir));
    EXPECT_FALSE(proxy_base());
}

TEST_F(PairingTest, TwoPairingsAtOnceAreNotBothLetThrough) {
    // Once the Dorv has seen the first pairing's certificate request, that
    // pairing holds the lock; its claim then waits long at the Dorv.
    dorv_->add_fault({{"path", "/api/v1/pair/claim"}, {"responses", {{{"delayMs", 5000}}}}});
    // Holds an error until the thread assigns the real result. It is read only after join, so it
    // needs no lock.
    Result<Json> first = Error("nog niet");
    std::thread t([&] { first = pair_device(app_, args(dorv_->lan_url())); });
    // EXPECT and not ASSERT: an early return here would destroy a thread that was never joined,
    // and that ends the whole program.
    EXPECT_TRUE(test::eventually([&] {
        for (auto& e : dorv_->log())
            if (e["path"] == "/api/v1/pair/ca") return true;
        return false;
    }));
    auto second = pair_device(app_, args(dorv_->lan_url()));
    t.join();
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_FALSE(second);
    // The second pairing does not queue behind the first but gets this text, and the single claim
    // below shows that it sent no code.
    EXPECT_EQ(second.error().full(), kPairBusyText);
    EXPECT_EQ(dorv_->state()["pair"]["claims"].size(), 1u);
}

TEST_F(PairingTest, RefusedWhileRecordingOrInASecondInstance) {
    app_.state->recording_active = true;
    app_.state->finalising = true;
    auto r = pair_device(app_, args(dorv_->lan_url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "Er loopt een opname — koppelen kan zodra die is afgerond.");
    app_.state->finalising = false;
    app_.state->is_primary = false;
    EXPECT_FALSE(pair_device(app_, args(dorv_->lan_url())));
    EXPECT_FALSE(unpair_device(app_));
    // Neither the two pairings nor the unpairing above sent the Dorv anything.
    EXPECT_TRUE(requests().empty());
}

TEST_F(PairingTest, UnpairForgetsThePairingAndKeepsTheRecordings) {
    ASSERT_TRUE(pair_device(app_, args(dorv_->lan_url())));
    write_text(file("vault") / "1700000000000" / "manifest.json", "{}");
    write_text(file("notities") / "1700000000000" / "meta.json", "{}");
    // This item shares the keychain with the device token, so unpairing has to remove the token by
    // name and may not empty the keychain.
    keychain_.items["vault-identity"] = "AGE-SECRET-KEY-1...";
    ASSERT_TRUE(proxy_base());

    // Goes through the command table and not straight to unpair_device, so the command's
    // registration and its null answer are tested as well.
    auto r = run_command(app_, *command_table().find("unpair"), Json::object());
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_FALSE(proxy_base());
    EXPECT_FALSE(fs::exists(file("config.json")));
    EXPECT_FALSE(fs::exists(file("ca-cert.pem")));
    // Uses count because operator[] would add an empty item under this name.
    EXPECT_FALSE(keychain_.items.count("device-token"));
    EXPECT_TRUE(fs::exists(file("vault") / "1700000000000" / "manifest.json"));
    EXPECT_TRUE(fs::exists(file("notities") / "1700000000000" / "meta.json"));
    EXPECT_EQ(keychain_.items["vault-identity"], "AGE-SECRET-KEY-1...");

    // Once more, with nothing left to remove.
    EXPECT_TRUE(unpair_device(app_));
    // And pairing again works.
    dorv_->reset();
    // Nothing is cleared by hand first, so this also shows that unpairing left no trace that would
    // make the device count as paired.
    EXPECT_TRUE(pair_device(app_, args(dorv_->lan_url())));
}

TEST_F(PairingTest, TheCommandsReadTheirArguments) {
    auto* pair = command_table().find("pair");
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->blocking);
    auto missing = run_command(app_, *pair, Json::object());
    EXPECT_EQ(missing.error().full(), "invalid args `code` for command `pair`: command pair missing required key code");
    // Arguments use camelCase names while the answer uses snake_case. A null relayUrl is accepted
    // as no relay, and the check code may come as bare lower-case digits without dashes.
    Json a = {{"code", "KOPPEL-1234"},
              {"deviceName", "Laptop"},
              {"baseUrl", dorv_->lan_url()},
              {"relayUrl", nullptr},
              {"fingerprint", fingerprint_.substr(0, 20)}};
    auto r = run_command(app_, *pair, a);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ((*r)["device_name"], "Laptop");
}

}  // namespace
}  // namespace morquel::test
