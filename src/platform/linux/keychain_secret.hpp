#pragma once
// The keychain on Linux: the Secret Service through libsecret. Items carry the
// attributes `service` (the bundle identifier) and `account`, and are created
// in the default collection, so `secret-tool lookup service <s> account <a>`
// finds them. Every call blocks on D-Bus (and may wait for an unlock prompt):
// call it from a pool thread, never from the GTK main thread.
#include <string>

#include "platform/keychain.hpp"

namespace morquel::platform {

class SecretKeychain : public Keychain {
public:
    // `service` is the bundle identifier; tests give their own.
    explicit SecretKeychain(std::string service);
    SecretKeychain();  // the app's own service (kBundleId)

    // A locked item (or one whose unlock prompt was dismissed) is an error, not
    // "missing": nullopt only when a search that also lists locked items finds
    // nothing.
    Result<std::optional<std::string>> get(std::string_view account) override;
    Status set(std::string_view account, std::string_view secret) override;
    Status remove(std::string_view account) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
};

}  // namespace morquel::platform
