#pragma once
// Version precedence as semantic versioning defines it (build metadata ignored).
#include <optional>
#include <string_view>

namespace morquel::updates {

// <0, 0 or >0 as a is lower than, equal to or higher than b; nullopt when
// either is not a version ("1.2", "v1.2.3" and "1.2.3-" are not).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace morquel::updates
