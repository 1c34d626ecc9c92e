/*
 * Wraps the platform keychain so that a missing item, an unreadable secret and an unusable account
 * name fail in ways a caller can tell apart. Reading goes through an entry, which pairs the
 * keychain with a checked account name.
 */
#include "lib/connection/keychain_items.hpp"

#include "lib/base/utf8.hpp"

namespace morquel {

Result<KeychainEntry> open_keychain_entry(platform::Keychain& keychain, std::string_view account) {
    if (account.empty() || account.find('\0') != std::string_view::npos)
        return Error("ongeldige itemnaam voor de sleutelbos");
    // The entry only borrows the keychain, which must outlive it.
    return KeychainEntry{&keychain, std::string(account)};
}

Result<std::string> read_keychain_secret(const KeychainEntry& entry) {
    MQ_TRY(std::optional<std::string> secret, entry.keychain->get(entry.account));
    // The keychain's own errors have already returned above; an empty optional means the item was
    // not found.
    if (!secret) return Error::of_kind(kKeychainMissingText, KeychainItemMissing{});
    if (!is_valid_utf8(*secret)) return Error("het geheim in de sleutelbos is geen geldige UTF-8-tekst");
    return std::move(*secret);
}

Status write_keychain_secret(const KeychainEntry& entry, std::string_view secret) {
    return entry.keychain->set(entry.account, secret);
}

Status delete_keychain_secret(const KeychainEntry& entry) { return entry.keychain->remove(entry.account); }

Result<std::string> read_keychain_item(platform::Keychain& keychain, std::string_view account) {
    auto entry = open_keychain_entry(keychain, account);
    if (!entry) {
        // Rebuilds the error to give it its kind, keeping the full text of the old one.
        Error e = Error::of_kind(entry.error().full(), KeychainPlatformFailure{});
        return std::move(e).context("sleutelbos-item openen");
    }
    return read_keychain_secret(*entry);
}

}  // namespace morquel
