#pragma once
// ASCII case for protocol words (schemes, header names, host names, keys):
// never the locale's, which may fold other letters too.
#include <string>
#include <string_view>

namespace morquel {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace morquel
