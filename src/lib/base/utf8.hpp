#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing past U+10FFFF).
#include <string>
#include <string_view>

namespace morquel {

bool is_valid_utf8(std::string_view text);

}  // namespace morquel

namespace morquel {

// The text with every invalid sequence replaced by U+FFFD (one replacement per
// maximal invalid prefix, as Rust's and the WHATWG decoders do).
std::string utf8_lossy(std::string_view bytes);

}  // namespace morquel
