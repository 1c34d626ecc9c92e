#pragma once
// Lowercase hex, as digests, fingerprints and tokens are written everywhere.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel {

std::string hex_encode(std::string_view bytes);

// `count` bytes from the system's random source, in hex (keys and tokens).
Result<std::string> random_hex(std::size_t count);

}  // namespace morquel
