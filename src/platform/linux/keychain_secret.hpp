#pragma once
// The keychain on Linux: the Secret Service through libsecret.
#include "platform/keychain.hpp"

namespace morquel::platform {

class SecretKeychain : public Keychain {
public:
    Result<std::optional<std::string>> get(std::string_view account) override;
    Status set(std::string_view account, std::string_view secret) override;
    Status remove(std::string_view account) override;
};

}  // namespace morquel::platform
