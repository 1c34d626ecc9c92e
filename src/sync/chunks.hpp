#pragma once
// Cutting a track into the pieces the Dorv receives, their checksums, and
// which of them the Dorv still lacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morquel {

inline constexpr std::size_t kChunkBytes = 8 * 1024 * 1024;

// Views into `bytes`; an empty track is one empty piece.
std::vector<std::string_view> split_into_chunks(std::string_view bytes);
// SHA-256 of the piece, 64 lowercase hex digits.
std::string hash_chunk_sha256(std::string_view piece);
// The indices below `count` that `received` lacks, ascending (out-of-range
// and repeated indices in `received` change nothing).
std::vector<std::uint64_t> find_missing_chunks(std::uint64_t count, const std::vector<std::uint64_t>& received);

}  // namespace morquel
