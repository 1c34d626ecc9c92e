#pragma once
// An independent reading of the age v1 payload (STREAM over ChaCha20-Poly1305,
// 64 KiB chunks, the last one flagged), written from the format's description
// with libsodium and OpenSSL only, to hold the app's reader against. Also a
// sealer that can break the rules on purpose.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/age/header.hpp"

namespace morquel::fuzz {

using RefFileKey = std::array<std::uint8_t, 16>;
inline constexpr std::size_t kRefChunk = 64 * 1024;
inline constexpr std::size_t kRefTag = 16;

// The identity and file key ("YELLOW SUBMARINE") of the community test vectors
// that the age seeds come from; the seed maker keeps only those vectors.
inline constexpr const char* kVectorIdentity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";
inline constexpr RefFileKey kVectorFileKey = {'Y', 'E', 'L', 'L', 'O', 'W', ' ', 'S',
                                              'U', 'B', 'M', 'A', 'R', 'I', 'N', 'E'};

// The plaintext, or nothing when any rule of the payload is broken.
std::optional<std::string> reference_open_payload(const RefFileKey& file_key, std::string_view payload);

// One sealed chunk as a sealer would write it: its plaintext, its place in
// the counter and whether it carries the last-chunk flag.
struct RefChunk {
    std::string plain;
    std::uint64_t counter = 0;
    bool last = false;
};
// The 16-byte nonce followed by the sealed chunks.
std::string reference_seal(const RefFileKey& file_key, std::string_view nonce, const std::vector<RefChunk>& chunks);

// A whole header ("age-encryption.org/v1" ... "--- mac\n") with these stanzas.
std::string reference_header(const RefFileKey& file_key, const std::vector<age::Stanza>& stanzas);

}  // namespace morquel::fuzz
