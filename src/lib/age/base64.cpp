#include "lib/age/base64.hpp"

#include "lib/base/base64.hpp"

namespace morquel::age {

std::string b64_encode(std::string_view bytes) { return base64_encode(bytes, Padding::without); }

std::optional<std::string> b64_decode(std::string_view text) {
    // A length of 1 mod 4 can never be canonical; libsodium refuses it too, but
    // say so before asking.
    if (text.size() % 4 == 1) return std::nullopt;
    auto out = base64_decode(text, Padding::without);
    // libsodium checks the trailing bits; check the round trip as well so a
    // non-canonical spelling can never pass.
    if (!out || b64_encode(*out) != text) return std::nullopt;
    return out;
}

}  // namespace morquel::age
