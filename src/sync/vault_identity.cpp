#include "sync/vault_identity.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "lib/connection/keychain_items.hpp"

namespace morquel {
namespace {

struct Cache {
    std::mutex m;
    std::optional<std::string> text;
    ~Cache() {
        if (text) age::wipe(*text);
    }
};

Cache& cache() {
    static Cache c;
    return c;
}

// Held across the keychain read and the store of a new identity, so two first
// uses never both find the item missing and store two different identities.
std::mutex& creation_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::string> cached_text() {
    std::lock_guard<std::mutex> g(cache().m);
    return cache().text;
}

void put_in_cache(const std::string& text) {
    std::lock_guard<std::mutex> g(cache().m);
    if (cache().text) age::wipe(*cache().text);
    cache().text = text;
}

Result<age::X25519Identity> parse_identity(std::string& text) {
    auto id = age::X25519Identity::parse(text);
    age::wipe(text);
    if (!id) return std::move(id).error().context("vault-identity parsen");
    return id;
}

}  // namespace

Result<age::X25519Identity> get_vault_identity(platform::Keychain& keychain, bool create) {
    if (auto text = cached_text()) return parse_identity(*text);

    std::lock_guard<std::mutex> creating(creation_lock());
    if (auto text = cached_text()) return parse_identity(*text);

    auto entry = open_keychain_entry(keychain, kVaultIdentityAccount);
    if (!entry)
        return std::move(entry).error().context("sleutelbos-item openen").context("keychain-entry (vault) openen");
    auto stored = read_keychain_secret(*entry);
    std::string text;
    if (stored) {
        text = std::move(*stored);
    } else if (!stored.error().is<KeychainItemMissing>()) {
        // A locked or unreachable keyring is not a missing item: never make a
        // new identity then, or every file made for the old one is lost.
        return std::move(stored).error().context("vault-identity uit keychain lezen");
    } else if (create) {
        auto id = age::X25519Identity::generate();
        text = id.to_text();
        if (auto s = write_keychain_secret(*entry, text); !s) {
            age::wipe(text);
            return std::move(s).error().context("vault-identity in keychain opslaan");
        }
    } else {
        return Error(kVaultKeyMissingText);
    }
    put_in_cache(text);
    return parse_identity(text);
}

void forget_cached_vault_identity_for_tests() {
    std::lock_guard<std::mutex> g(cache().m);
    if (cache().text) age::wipe(*cache().text);
    cache().text.reset();
}

}  // namespace morquel
