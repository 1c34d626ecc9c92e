/*
 * Runs parse_header over bytes in memory to locate the payload, and does the chunk arithmetic on
 * sizes alone.
 */
#include "lib/age/layout.hpp"

#include <sodium.h>

#include <optional>
#include <string>

#include "lib/age/age.hpp"
#include "lib/age/errors.hpp"
#include "lib/age/header.hpp"

namespace morquel::age {
namespace {
constexpr std::size_t kLayoutTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kLayoutNonce = 16;
}  // namespace

Result<std::size_t> payload_offset(std::string_view head) {
    std::size_t pos = 0;
    auto next_line = [&]() -> Result<std::optional<std::string>> {
        auto nl = head.find('\n', pos);
        if (nl == std::string_view::npos) return std::optional<std::string>{};
        std::string line(head.substr(pos, nl - pos));
        pos = nl + 1;
        return std::optional<std::string>(std::move(line));
    };
    // parse_header stops after the MAC line, so pos then stands at the first byte of the nonce.
    MQ_TRY(auto header, parse_header(next_line));
    (void)header;
    if (head.size() < pos + kLayoutNonce) return header_error("de payload-nonce ontbreekt of is te kort");
    return pos + kLayoutNonce;
}

std::uint64_t plaintext_size(std::uint64_t sealed) {
    const std::uint64_t whole = kChunkSize + kLayoutTag;
    std::uint64_t chunks = sealed / whole;
    std::uint64_t rest = sealed % whole;
    std::uint64_t plain = chunks * kChunkSize;
    // With 65652 sealed bytes there is one whole chunk of 65552 and a rest of 100, so 65536 + 84 =
    // 65620. A rest of 16 or less holds no plaintext.
    if (rest > kLayoutTag) plain += rest - kLayoutTag;
    return plain;
}

}  // namespace morquel::age
