#pragma once
// What one synchronisation pass needs to reach the paired Dorv, built fresh
// for each pass: the route URLs (LAN first, relay second), the device token,
// the server fingerprint, the pinned client and the index of the route that
// last worked (the pass moves it).
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/connection/https_client.hpp"
#include "platform/keychain.hpp"

namespace morquel {

struct ServerLink {
    std::vector<std::string> routes;
    std::string device_token;  // never logged
    std::string fingerprint;
    HttpsClient client;
    std::size_t preferred = 0;
};

inline constexpr const char* kNotPairedText = "nog niet gekoppeld aan een Dorv";
inline constexpr const char* kInsecureUrlText = "de Dorv-URL is niet beveiligd (https vereist) — opnieuw koppelen";
inline constexpr const char* kTokenMissingText = "device-token ontbreekt (opnieuw koppelen?)";

// Checks in this order, the first failure ending the call: config.json, paired,
// https address, device token, ca-cert.pem, routes, pinned client, fingerprint.
Result<ServerLink> open_server_link(const std::filesystem::path& data_dir, platform::Keychain& keychain);

}  // namespace morquel
