#pragma once
// The age header's base64: standard alphabet, no padding, and only the one
// canonical spelling of each byte string (unused trailing bits must be zero).
#include <optional>
#include <string>
#include <string_view>

namespace morquel::age {

std::string b64_encode(std::string_view bytes);
// nullopt for anything but canonical unpadded base64.
std::optional<std::string> b64_decode(std::string_view text);

}  // namespace morquel::age
