#pragma once
// HKDF-SHA-256 (RFC 5869) on libsodium's HMAC.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morquel::age {

// Fills out[0..len) (len at most 255 * 32).
void hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::uint8_t* out,
                 std::size_t len);

// HMAC-SHA-256 of `message` under a 32-byte key.
void hmac_sha256(const std::uint8_t key[32], std::string_view message, std::uint8_t out[32]);

}  // namespace morquel::age
