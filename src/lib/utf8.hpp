#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing past U+10FFFF).
#include <string_view>

namespace morquel {

bool is_valid_utf8(std::string_view text);

}  // namespace morquel
