#pragma once
// The update archive: a gzip-compressed tar that holds the new program.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel::updates {

inline constexpr const char* kProgramName = "morquel-client";

struct ArchiveLimits {
    std::uint64_t entry_bytes = 256ull << 20;
    std::uint64_t total_bytes = 512ull << 20;
    std::size_t entries = 64;
};

// The bytes of "morquel-client" from the archive, read in memory. Only regular
// files with plain names (no folder, link, device, absolute path or "..") are
// accepted; anything else refuses the whole archive, so nothing of a doubtful
// archive is ever written.
Result<std::vector<std::uint8_t>> program_from_archive(std::span<const std::uint8_t> archive,
                                                       const ArchiveLimits& limits = {});

}  // namespace morquel::updates
