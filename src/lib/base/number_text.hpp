#pragma once
// Numbers written for the log and the wire. The desktop sets the user's
// locale for the whole process, so printf and iostreams would write "8,0" on
// a Dutch desktop; these never look at the locale.
#include <string>

namespace morquel {

// `value` with exactly `decimals` (0 to 17) digits after a point: 8.04 with 1
// gives "8.0".
std::string fixed_decimals(double value, int decimals);

}  // namespace morquel
