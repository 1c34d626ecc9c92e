#pragma once
// The app's static configuration: identity, the one window, the page's security
// policy, the updater settings and the tray icon.
#include <cstdint>
#include <string>
#include <vector>

namespace morquel {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Morquel";
    std::string url = "index.html";
    int width = 1180, height = 800;
    int min_width = 900, min_height = 560;
};

struct UpdaterConfig {
    bool dangerous_insecure_transport = true;
    std::vector<std::string> endpoints;
    std::string pubkey;     // base64 of the two-line minisign public key file
    bool test_key = false;  // a test build's key (MORQUEL_UPDATE_TEST_KEY), not the release key
};

struct Icon {
    int width = 32, height = 32;
    std::vector<std::uint8_t> rgba;  // 32 × 32 × 4 bytes
};

struct GeneratedContext {
    std::string product_name, version, identifier, package_name;
    WindowConfig window;
    std::string csp;  // without script hashes; see page_csp
    UpdaterConfig updater;
    Icon icon;
};

GeneratedContext build_generated_context();

// The policy sent with the page: `csp` with every script hash (and any
// platform nonces) added to script-src.
std::string page_csp(const GeneratedContext& ctx, const std::vector<std::string>& extra_script_sources);

}  // namespace morquel
