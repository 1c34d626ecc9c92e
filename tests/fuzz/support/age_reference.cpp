/*
 * Derives keys from a 16-byte file key, then opens or seals age payloads and writes age headers
 * with them. Opening and sealing share one key derivation and one nonce layout, so a payload
 * sealed with counters 0, 1, 2 and the flag on its last chunk opens again. The header's MAC key
 * comes from the same file key under another label. A payload that breaks the format gives
 * nullopt, while a library that fails to start or derive throws, so the two can't be confused.
 */
#include "support/age_reference.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <stdexcept>

#include "lib/base/base64.hpp"

namespace morquel::fuzz {
namespace {

// HKDF-SHA256. The salt and info keep the keys apart: the payload key uses the 16-byte nonce and
// "payload", the MAC key an empty salt and "header".
std::array<std::uint8_t, 32> hkdf(const RefFileKey& ikm, std::string_view salt, std::string_view info) {
    std::array<std::uint8_t, 32> out{};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t len = out.size();
    // The chain stops at the first failing call, so a null context never reaches the setters; the
    // free below runs on success and failure alike, before the throw.
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt.data()),
                                          static_cast<int>(salt.size())) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                          static_cast<int>(info.size())) > 0 &&
              EVP_PKEY_derive(ctx, out.data(), &len) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) throw std::runtime_error("HKDF mislukt");
    return out;
}

// Bytes 0 to 10 hold the counter big-endian, byte 11 the last-chunk flag. A 64-bit counter fills
// bytes 3 to 10, so 0 to 2 stay zero. Counter 258 with the flag set ends in 1, 2, 1.
std::array<std::uint8_t, 12> chunk_nonce(std::uint64_t counter, bool last) {
    std::array<std::uint8_t, 12> n{};
    for (int i = 10; i >= 3; --i) {
        n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xff);
        counter >>= 8;
    }
    n[11] = last ? 1 : 0;
    return n;
}

}  // namespace

std::optional<std::string> reference_open_payload(const RefFileKey& file_key, std::string_view payload) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    if (payload.size() < 16) return std::nullopt;
    auto key = hkdf(file_key, payload.substr(0, 16), "payload");
    std::string_view rest = payload.substr(16);
    if (rest.empty()) return std::nullopt;
    const std::size_t sealed = kRefChunk + kRefTag;
    // Rounds up, so a partial chunk counts: 65,553 bytes make two chunks, and the second, one byte
    // long, is refused below as shorter than a tag.
    const std::size_t count = (rest.size() + sealed - 1) / sealed;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view c = rest.substr(i * sealed, sealed);
        // The flag follows from position, not from the input. A payload cut at a chunk boundary
        // thus has its new last chunk opened under a flag it wasn't sealed with, and the tag
        // fails.
        const bool last = i + 1 == count;
        if (c.size() < kRefTag) return std::nullopt;
        // Only a payload of nothing at all ends in an empty chunk.
        if (last && c.size() == kRefTag && count > 1) return std::nullopt;
        std::string plain(c.size() - kRefTag, '\0');
        auto nonce = chunk_nonce(i, last);
        if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
                reinterpret_cast<unsigned char*>(plain.data()), nullptr,
                reinterpret_cast<const unsigned char*>(c.data()), c.size() - kRefTag,
                reinterpret_cast<const unsigned char*>(c.data() + c.size() - kRefTag), nullptr, 0, nonce.data(),
                key.data()) != 0)
            return std::nullopt;
        out += plain;
    }
    return out;
}

// Counter and flag are taken from each chunk unchecked, which lets a caller repeat, skip or
// misflag chunks. The nonce must be 16 bytes for the opener to split it off at the same place.
std::string reference_seal(const RefFileKey& file_key, std::string_view nonce, const std::vector<RefChunk>& chunks) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    auto key = hkdf(file_key, nonce, "payload");
    std::string out(nonce);
    for (const auto& c : chunks) {
        std::string sealed(c.plain.size() + kRefTag, '\0');
        auto n = chunk_nonce(c.counter, c.last);
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(
            reinterpret_cast<unsigned char*>(sealed.data()),
            reinterpret_cast<unsigned char*>(sealed.data() + c.plain.size()), nullptr,
            reinterpret_cast<const unsigned char*>(c.plain.data()), c.plain.size(), nullptr, 0, nullptr, n.data(),
            key.data());
        out += sealed;
    }
    return out;
}

std::string reference_header(const RefFileKey& file_key, const std::vector<age::Stanza>& stanzas) {
    std::string h = "age-encryption.org/v1\n";
    for (const auto& s : stanzas) {
        h += "-> " + s.type;
        for (const auto& a : s.args) h += " " + a;
        h += "\n";
        std::string body = base64_encode(s.body, Padding::without);
        for (std::size_t i = 0; i < body.size(); i += 64) h += body.substr(i, 64) + "\n";
        // A stanza body ends with a line shorter than 64 characters. A 48-byte body encodes to
        // exactly 64, so an empty line must follow; an empty body gets just that empty line.
        if (body.size() % 64 == 0) h += "\n";
    }
    h += "---";
    auto mac_key = hkdf(file_key, "", "header");
    unsigned char mac[32];
    unsigned int mac_len = 0;
    // The MAC covers everything up to and including "---", without the space after it.
    HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()),
         reinterpret_cast<const unsigned char*>(h.data()), h.size(), mac, &mac_len);
    h += " " + base64_encode(std::string_view(reinterpret_cast<const char*>(mac), mac_len), Padding::without) + "\n";
    return h;
}

}  // namespace morquel::fuzz
