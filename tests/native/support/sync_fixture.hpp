#pragma once
// Tests of synchronisation against the stand-in Dorv: a device paired with it
// (config.json, ca-cert.pem, the token in a fake keychain), recordings put in
// the vault as a stop leaves them, a sync environment whose waits are only
// recorded, and the log of the test.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/base/json.hpp"
#include "lib/connection/server_link.hpp"
#include "lib/shell/app_state.hpp"
#include "support/dorv_fixture.hpp"
#include "sync/manifest.hpp"
#include "sync/sync_env.hpp"

namespace morquel::test {

struct TrackBytes {
    std::string name;
    std::string bytes;
};

class SyncTest : public StandInDorvSuite {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pairs the data folder with the stand-in: LAN first, then the relay when given.
    void pair(const std::string& base_url, const std::string& relay_url = "");
    void pair() { pair(dorv_->lan_url()); }
    // A finished recording in the vault (tracks encrypted, manifest written).
    Manifest add_recording(const std::string& id, const std::vector<TrackBytes>& tracks, double duration_sec = 12.5);
    std::filesystem::path folder(const std::string& id) const { return data / "vault" / id; }
    Manifest manifest(const std::string& id) const;
    void change_manifest(const std::string& id, const std::function<void(Manifest&)>& change);
    ServerLink link();
    // The primary instance of the app over this data folder, its keychain and `desktop`.
    App app_on(platform::Desktop& desktop);

    // The stand-in's side.
    void dorv_settings(const Json& settings);
    Json conversations();
    Json track_on_dorv(std::int64_t cid, const std::string& track);  // {size, sha256}
    // Log entries whose path starts with `prefix`, as "METHOD path" (query left out).
    std::vector<std::string> requests(const std::string& prefix = "/api/v1/");
    std::string logged();

    fakes::FakeKeychain keychain;
    TempDir dir{"morquel-sync"};
    TempDir logs{"morquel-sync-log"};
    std::filesystem::path data = dir / "data";
    std::vector<std::chrono::milliseconds> waits;
    SyncEnv env;
};

std::string sha256_hex(std::string_view bytes);
// Bytes that are not a WAV file (so they go up unchanged), with a pattern.
std::string pattern_bytes(std::size_t n, unsigned seed = 1);

}  // namespace morquel::test
