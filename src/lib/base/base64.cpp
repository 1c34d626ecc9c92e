/*
 * Converts bytes to standard base64 text and back through libsodium, with encoder and decoder
 * choosing the padding through the same mapping.
 */
#include "lib/base/base64.hpp"

#include <sodium.h>

namespace morquel {

namespace {
int variant(Padding p) {
    return p == Padding::with ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}
}  // namespace

std::string base64_encode(std::string_view bytes, Padding padding) {
    std::string out(sodium_base64_encoded_len(bytes.size(), variant(padding)), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant(padding));
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Padding padding) {
    if (sodium_init() < 0) return std::nullopt;
    // Leaves room for a partial last group: 22 unpadded characters hold 16 bytes and get 22 / 4 *
    // 3 + 3 = 18; the surplus is cut off once the real length is known.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, variant(padding)) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace morquel
