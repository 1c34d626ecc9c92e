/*
 * Turns bytes into lowercase hex through libsodium, and draws random bytes from the kernel for the
 * same encoder, so random_hex returns two characters per requested byte.
 */
#include "lib/base/hex.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

namespace morquel {

std::string hex_encode(std::string_view bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();  // the terminating NUL
    return out;
}

Result<std::string> random_hex(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues from `got`.
    while (got < count) {
        ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno).context("systeem-RNG onbeschikbaar");
        }
        got += static_cast<std::size_t>(n);
    }
    return hex_encode(bytes);
}

}  // namespace morquel
