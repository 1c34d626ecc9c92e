/*
 * Computes HMAC-SHA-256 and derives keys of a chosen length with HKDF. hkdf_sha256 first condenses
 * the input key material into prk, then chains HMAC blocks keyed with prk until len bytes are
 * written. Both functions zero their HMAC state before returning, and the derivation also zeroes
 * its intermediate blocks.
 */
#include "lib/age/hkdf.hpp"

#include <sodium.h>

#include <algorithm>

namespace morquel::age {
namespace {
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

void hmac_sha256(const std::uint8_t key[32], std::string_view message, std::uint8_t out[32]) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key, 32);
    crypto_auth_hmacsha256_update(&st, bytes(message), message.size());
    crypto_auth_hmacsha256_final(&st, out);
    sodium_memzero(&st, sizeof st);
}

void hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::uint8_t* out,
                 std::size_t len) {
    // Extract: PRK = HMAC(salt, IKM); an empty salt is a block of zeros, which
    // HMAC's key padding gives us for free.
    std::uint8_t prk[32];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, bytes(salt), salt.size());
    crypto_auth_hmacsha256_update(&st, bytes(ikm), ikm.size());
    crypto_auth_hmacsha256_final(&st, prk);

    // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
    std::uint8_t t[32];
    std::size_t done = 0;
    // The counter is hashed as a single byte, hence the limit of 255 blocks, 8160 bytes.
    for (std::uint8_t i = 1; done < len; ++i) {
        crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
        if (i > 1) crypto_auth_hmacsha256_update(&st, t, sizeof t);
        crypto_auth_hmacsha256_update(&st, bytes(info), info.size());
        crypto_auth_hmacsha256_update(&st, &i, 1);
        crypto_auth_hmacsha256_final(&st, t);
        // For len 40 the first round copies 32 bytes and the second 8; the rest of that block is
        // dropped.
        std::size_t n = std::min(sizeof t, len - done);
        std::copy(t, t + n, out + done);
        done += n;
    }
    sodium_memzero(prk, sizeof prk);
    sodium_memzero(t, sizeof t);
    sodium_memzero(&st, sizeof st);
}

}  // namespace morquel::age
