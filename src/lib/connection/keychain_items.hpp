#pragma once
// The app's keychain items: generic passwords under the app's service (the
// bundle identifier, held by the Keychain implementation), named by account.
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "platform/keychain.hpp"

namespace morquel {

inline constexpr std::string_view kDeviceTokenAccount = "device-token";
inline constexpr std::string_view kVaultIdentityAccount = "vault-identity";

// The item does not exist (a search that also lists locked items found nothing).
// Only this kind may lead a caller to create a fresh secret.
struct KeychainItemMissing : ErrorKind {};
// The keychain layer failed before it could even look (no handle on the item).
struct KeychainPlatformFailure : ErrorKind {};

inline constexpr const char* kKeychainMissingText = "geen sleutelbos-item gevonden";

struct KeychainEntry {
    platform::Keychain* keychain = nullptr;
    std::string account;
};

// A handle on (service, account); succeeds whether or not the item exists.
Result<KeychainEntry> open_keychain_entry(platform::Keychain& keychain, std::string_view account);

// The secret as UTF-8 text. A missing item fails with the kind
// KeychainItemMissing; a secret that is not UTF-8 fails with an encoding error.
Result<std::string> read_keychain_secret(const KeychainEntry& entry);
// Creates the item or replaces its secret.
Status write_keychain_secret(const KeychainEntry& entry, std::string_view secret);
// Removing a missing item is success.
Status delete_keychain_secret(const KeychainEntry& entry);

// Opens and reads in one step; an entry that cannot be opened fails as a
// KeychainPlatformFailure carrying "sleutelbos-item openen".
Result<std::string> read_keychain_item(platform::Keychain& keychain, std::string_view account);

}  // namespace morquel
