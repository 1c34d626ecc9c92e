#include "platform/linux/keychain_secret.hpp"

namespace morquel::platform {

Result<std::optional<std::string>> SecretKeychain::get(std::string_view) {
    return Error("sleutelbos nog niet beschikbaar");
}
Status SecretKeychain::set(std::string_view, std::string_view) {
    return Error("sleutelbos nog niet beschikbaar");
}
Status SecretKeychain::remove(std::string_view) { return Error("sleutelbos nog niet beschikbaar"); }

}  // namespace morquel::platform
