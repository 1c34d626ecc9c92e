#include "lib/config/config_record.hpp"

#include "lib/base/base64.hpp"
#include "lib/base/version.hpp"
#include "lib/config/assets.hpp"
#include "lib/connection/server_address.hpp"
#include "update_key.hpp"

#include <cmath>

namespace morquel {
namespace {

// The page is served from "morquel://app" ('self'); the bridge uses the
// webview's script messages, which need no network origin. The loopback
// entries reach the local proxy.
constexpr const char* kConnectSrc = "'self' http://127.0.0.1:* http://localhost:*";

#ifdef MORQUEL_UPDATE_TEST_KEY_FILE
// A test build (MORQUEL_UPDATE_TEST_KEY): updates signed with the test key,
// whose secret half anyone may read, and no others.
constexpr const char* kUpdatePubkeyFile = MORQUEL_UPDATE_TEST_KEY_FILE;
constexpr bool kUpdateTestKey = true;
#else
// Minisign public key that update packages are signed with. The maker's key; the
// matching secret key never leaves the release machine.
constexpr const char* kUpdatePubkeyFile =
    "untrusted comment: minisign public key 270DA512A1333084\n"
    "RWSEMDOhEqUNJ5VYIoxqKi5SKjzbBn25Dl0BJvT+xmXXmUuEU/OAL/3B\n";
constexpr bool kUpdateTestKey = false;
#endif

// A round record button: a red disc on a dark rounded square.
Icon make_icon() {
    Icon icon;
    icon.rgba.resize(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
            double dx = x - 15.5, dy = y - 15.5;
            bool disc = dx * dx + dy * dy <= 8.5 * 8.5;
            bool corner =
                (std::abs(dx) > 12 && std::abs(dy) > 12) &&
                ((std::abs(dx) - 12) * (std::abs(dx) - 12) + (std::abs(dy) - 12) * (std::abs(dy) - 12) > 12.25);
            if (corner) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (disc) {
                p[0] = 0xE5, p[1] = 0x48, p[2] = 0x4D, p[3] = 0xFF;
            } else {
                p[0] = 0x1F, p[1] = 0x2A, p[2] = 0x44, p[3] = 0xFF;
            }
        }
    return icon;
}

}  // namespace

GeneratedContext build_generated_context() {
    GeneratedContext c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kBundleId;
    c.package_name = kPackageName;
    c.csp = std::string("default-src 'self'; connect-src ") + kConnectSrc +
            "; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'"
            "; font-src 'self'; script-src 'self'; object-src 'none'; base-uri 'self'"
            "; frame-ancestors 'none'";
    c.updater.endpoints = {std::string(kDefaultDorvAddress) + "/api/v1/updates/{{target}}/latest.json"};
    c.updater.pubkey = base64_encode(kUpdatePubkeyFile);
    c.updater.test_key = kUpdateTestKey;
    c.icon = make_icon();
    return c;
}

std::string page_csp(const GeneratedContext& ctx, const std::vector<std::string>& extra) {
    std::string csp = ctx.csp;
    std::string add;
    for (const auto& h : assets::script_hashes()) add += " " + h;
    for (const auto& e : extra) add += " " + e;
    const std::string key = "script-src 'self'";
    auto pos = csp.find(key);
    if (pos != std::string::npos) csp.insert(pos + key.size(), add);
    return csp;
}

}  // namespace morquel
