/*
 * Keeps the device token in a process-wide cache in front of the keychain. A read tries the cache
 * first and fills it after a keychain read; a store writes the keychain first, so the cache does
 * not hold a token that failed to be saved.
 */
#include "lib/connection/device_token.hpp"

#include "lib/base/guarded.hpp"
#include "lib/connection/keychain_items.hpp"

namespace morquel {
namespace {

Guarded<std::optional<std::string>>& cache() {
    static Guarded<std::optional<std::string>> c;
    return c;
}

// Held only for the copy: never across a keychain call.
std::optional<std::string> cached() {
    auto g = cache().lock();
    // A poisoned cache counts as empty, so reads fall through to the keychain.
    if (g.poisoned()) return std::nullopt;
    return *g;
}

}  // namespace

void cache_device_token(std::optional<std::string> token) {
    auto g = cache().lock();
    if (g.poisoned()) return;
    *g = std::move(token);
}

Result<std::string> get_device_token(platform::Keychain& keychain) {
    if (auto token = cached()) return std::move(*token);
    auto secret = read_keychain_item(keychain, kDeviceTokenAccount);
    if (!secret) return std::move(secret).error().context("device-token uit keychain lezen");
    cache_device_token(*secret);
    return secret;
}

Status store_device_token(platform::Keychain& keychain, std::string_view token) {
    auto entry = open_keychain_entry(keychain, kDeviceTokenAccount);
    if (!entry) return std::move(entry).error().context("sleutelbos-item openen");
    if (auto s = write_keychain_secret(*entry, token); !s)
        return std::move(s).error().context("device-token in keychain opslaan");
    cache_device_token(std::string(token));
    return {};
}

void forget_device_token(platform::Keychain& keychain) {
    // An entry that does not open is skipped, and the cache is emptied either way.
    if (auto entry = open_keychain_entry(keychain, kDeviceTokenAccount)) {
        (void)delete_keychain_secret(*entry);
    }
    cache_device_token(std::nullopt);
}

}  // namespace morquel
