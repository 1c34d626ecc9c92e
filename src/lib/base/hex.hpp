#pragma once
// Lowercase hex, as digests, fingerprints and tokens are written everywhere.
#include <string>
#include <string_view>

namespace morquel {

std::string hex_encode(std::string_view bytes);

}  // namespace morquel
