#include "support/sync_fixture.hpp"

#include "lib/base/log.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/connection/device_token.hpp"
#include "sync/chunks.hpp"
#include "sync/vault.hpp"
#include "sync/vault_identity.hpp"

namespace morquel::test {

void SyncTest::SetUp() {
    StandInDorvSuite::SetUp();
    // The token and identity caches outlive a test, while the keychain is new for each one;
    // emptied first, they cannot hand this test the values of an earlier one.
    cache_device_token(std::nullopt);
    forget_cached_vault_identity_for_tests();
    ASSERT_TRUE(get_vault_identity(keychain, true).ok());
    log::open(logs.path(), "test");
    env.keychain = &keychain;
    // Returns at once, so a wait costs the test no time; the requested delays can be read from
    // waits afterwards.
    env.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
}

void SyncTest::TearDown() {
    log::close();
    cache_device_token(std::nullopt);
    forget_cached_vault_identity_for_tests();
}

void SyncTest::pair(const std::string& base_url, const std::string& relay_url) {
    keychain.items["device-token"] = dorv_->token();
    // The token went straight into the keychain's map, so an answer cached before pairing has to
    // go.
    cache_device_token(std::nullopt);
    write_text(data / "ca-cert.pem", dorv_->ca_pem());
    ClientConfig c;
    c.base_url = base_url;
    c.user_id = 3;
    c.device_name = "Laptop";
    if (!relay_url.empty()) c.relay_url = relay_url;
    ASSERT_TRUE(save_client_config(c, data).ok());
}

// The id doubles as start time and folder name. A track "mic" is stored encrypted as
// "mic.wav.age", and the manifest is written after the tracks it lists.
Manifest SyncTest::add_recording(const std::string& id, const std::vector<TrackBytes>& tracks, double duration_sec) {
    Manifest m;
    m.local_id = id;
    m.started_at = id;
    m.duration_sec = duration_sec;
    m.meta.ctype = "intake";
    m.meta.consent = true;
    m.meta.title = "Gesprek " + id;
    auto f = folder(id);
    std::filesystem::create_directories(f);
    for (const auto& t : tracks) {
        TrackEntry e{t.name, t.name + ".wav.age", false, false};
        EXPECT_TRUE(encrypt_into_vault(keychain, t.bytes, f / e.file).ok());
        m.tracks.push_back(e);
    }
    EXPECT_TRUE(write_manifest(f, m).ok());
    return m;
}

Manifest SyncTest::manifest(const std::string& id) const {
    auto m = read_manifest(folder(id));
    EXPECT_TRUE(m.ok()) << m.error().full();
    return m.ok() ? *m : Manifest{};
}

void SyncTest::change_manifest(const std::string& id, const std::function<void(Manifest&)>& change) {
    auto m = manifest(id);
    change(m);
    ASSERT_TRUE(write_manifest(folder(id), m).ok());
}

App SyncTest::app_on(platform::Desktop& desktop) {
    App app;
    app.desktop = &desktop;
    app.keychain = &keychain;
    app.state = std::make_shared<AppState>();
    app.state->data_dir = data;
    app.state->is_primary = true;
    return app;
}

ServerLink SyncTest::link() {
    auto l = open_server_link(data, keychain);
    EXPECT_TRUE(l.ok()) << l.error().full();
    return std::move(l).value();
}

void SyncTest::dorv_settings(const Json& settings) { dorv_->control("PATCH", "/sync/settings", &settings); }

Json SyncTest::conversations() { return dorv_->control("GET", "/sync/conversations"); }

Json SyncTest::track_on_dorv(std::int64_t cid, const std::string& track) {
    return dorv_->control("GET", "/sync/conversations/" + std::to_string(cid) + "/tracks/" + track);
}

std::vector<std::string> SyncTest::requests(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : dorv_->log()) {
        auto path = e["path"].get<std::string>();
        // A search from position 0 backwards can match only at the start; an empty prefix lets
        // every entry through.
        if (path.rfind(prefix, 0) == 0) out.push_back(e["method"].get<std::string>() + " " + path);
    }
    return out;
}

std::string SyncTest::logged() {
    log::flush();
    return std::filesystem::exists(logs / "test.log") ? read_text(logs / "test.log") : "";
}

std::string sha256_hex(std::string_view bytes) { return hash_chunk_sha256(bytes); }

std::string pattern_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    // Unsigned arithmetic wraps, so equal seeds give equal bytes. With n = 1 and seed 0, x starts
    // at 1, becomes 1015568748, and its top byte is 60.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    if (n >= 4) out.replace(0, 4, "DATA");  // never "RIFF": the upload sends it as it is
    return out;
}

}  // namespace morquel::test
