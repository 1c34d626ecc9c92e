#include "lib/base/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morquel {

std::string fixed_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    decimals = std::clamp(decimals, 0, 17);
    char buf[336];  // the longest double in fixed form (309 digits) and 17 decimals
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace morquel
