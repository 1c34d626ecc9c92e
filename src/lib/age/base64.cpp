#include "lib/age/base64.hpp"

#include <sodium.h>

namespace morquel::age {

std::string b64_encode(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> b64_decode(std::string_view text) {
    // A length of 1 mod 4 can never be canonical; libsodium refuses it too, but
    // say so before asking.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
        return std::nullopt;
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    // libsodium checks the trailing bits; check the round trip as well so a
    // non-canonical spelling can never pass.
    if (b64_encode(out) != text) return std::nullopt;
    return out;
}

}  // namespace morquel::age
