#pragma once
// The device token: the bearer token the Dorv handed out at pairing. It lives
// in the keychain item "device-token"; a process-wide cache keeps it after its
// first use so the keychain is asked once per run. It is never logged or
// written anywhere else.
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "platform/keychain.hpp"

namespace morquel {

// The cached token, else the keychain's (then cached). Any keychain error, a
// missing item included, gives "device-token uit keychain lezen: {}".
Result<std::string> get_device_token(platform::Keychain& keychain);
// Writes the item (creating or replacing it), then caches the token. On failure
// the cache keeps its old value.
Status store_device_token(platform::Keychain& keychain, std::string_view token);
// Replaces the cached value (nullopt empties it).
void cache_device_token(std::optional<std::string> token);
// Unpairing: deletes the item, ignoring every error, then empties the cache.
void forget_device_token(platform::Keychain& keychain);

}  // namespace morquel
