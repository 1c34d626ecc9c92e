#pragma once
// Standard base64 with padding, as minisign files, update feeds and the
// config record carry it. (The age header's unpadded form lives with age.)
#include <optional>
#include <string>
#include <string_view>

namespace morquel {

std::string base64_encode(std::string_view bytes);
// nullopt for anything that is not padded standard base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace morquel
