/*
 * Adapts file descriptors and in-memory bytes to the Source and Sink callbacks. The descriptor is
 * not closed here; the caller keeps it open while the callback is in use.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/age/age.hpp"

namespace morquel::age {

Source fd_source(int fd) {
    return [fd](char* buf, std::size_t len) -> Result<std::size_t> {
        for (;;) {
            ssize_t n = ::read(fd, buf, len);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return os_error(errno);
        }
    };
}

Source string_source(std::string_view bytes) {
    // The position lives in the lambda, so a copy of the source reads on from its own place; at
    // the end n is 0.
    return [bytes, pos = std::size_t{0}](char* buf, std::size_t len) mutable -> Result<std::size_t> {
        std::size_t n = std::min(len, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return n;
    };
}

Sink fd_sink(int fd) {
    return [fd](std::string_view bytes) -> Status {
        // write may take only part of the bytes, so the rest is offered again until none is left.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    };
}

}  // namespace morquel::age
