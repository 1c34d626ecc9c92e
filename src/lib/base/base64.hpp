#pragma once
// Standard base64: with padding, as minisign files, update feeds and the
// config record carry it, or without (the age header; its canonical-form
// check lives with age).
#include <optional>
#include <string>
#include <string_view>

namespace morquel {

enum class Padding { with, without };

std::string base64_encode(std::string_view bytes, Padding padding = Padding::with);
// nullopt for anything that is not standard base64 in that padding.
std::optional<std::string> base64_decode(std::string_view text, Padding padding = Padding::with);

}  // namespace morquel
