#pragma once
// Generic-password items of the system keychain under the app's service.
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel::platform {

// The keychain (or the item) is locked, and unlocking it was refused or not
// answered: the secret is there, only not to be had now.
struct KeychainLocked : ErrorKind {};

class Keychain {
public:
    virtual ~Keychain() = default;
    // nullopt only when the item truly does not exist; a locked keychain is an error.
    virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
    virtual Status set(std::string_view account, std::string_view secret) = 0;
    // Removing an item that does not exist is success.
    virtual Status remove(std::string_view account) = 0;
};

}  // namespace morquel::platform
