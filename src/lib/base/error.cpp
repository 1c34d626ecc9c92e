#include "lib/base/error.hpp"

#include <cstring>

namespace morquel {

std::string Error::full() const {
    std::string out;
    for (size_t i = 0; i < links_.size(); ++i) {
        if (i) out += ": ";
        out += links_[i].text;
    }
    return out;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) { return Error::of_kind(os_error_text(errnum), OsErrorKind(errnum)); }

}  // namespace morquel
