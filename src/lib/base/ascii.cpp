/*
 * Lowers and compares text one byte at a time, so bytes outside A-Z are left alone and must match
 * exactly.
 */
#include "lib/base/ascii.hpp"

namespace morquel {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace morquel
