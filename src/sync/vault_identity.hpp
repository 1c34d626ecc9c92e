#pragma once
// The device's own age identity: made once, kept only in the keychain item
// "vault-identity", cached in memory after its first use.
#include "lib/age/x25519.hpp"
#include "lib/base/error.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

inline constexpr const char* kVaultKeyMissingText =
    "de sleutel van de lokale opnamekluis ontbreekt in de sleutelbos van dit apparaat; opnames "
    "die al versleuteld wachtten kunnen niet meer worden ontsleuteld (nieuwe opnames werken wel)";

// With `create` a missing item (and only a truly missing one: a locked keyring
// is an error) gets a new identity; without it a missing item is an error.
// Concurrent first uses in this process agree on one identity.
Result<age::X25519Identity> get_vault_identity(platform::Keychain& keychain, bool create);

// Tests only: start again as a fresh process would.
void forget_cached_vault_identity_for_tests();

}  // namespace morquel
