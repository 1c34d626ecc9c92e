#include "lib/base/hex.hpp"

#include <sodium.h>

namespace morquel {

std::string hex_encode(std::string_view bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();  // the terminating NUL
    return out;
}

}  // namespace morquel
