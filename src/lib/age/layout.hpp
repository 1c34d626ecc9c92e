#pragma once
// Sizes of an age file read from its layout alone, without a key: where the
// payload begins and how much plaintext a payload of a given length holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel::age {

// The offset of the payload's first sealed chunk: the header read from the
// file's first bytes (`head`), then the 16-byte payload nonce. A header that
// does not read is a HeaderError; one whose nonce lies past `head` too.
Result<std::size_t> payload_offset(std::string_view head);

// The plaintext bytes that `sealed` bytes of complete payload hold (each chunk
// of up to 64 KiB carries a 16-byte tag).
std::uint64_t plaintext_size(std::uint64_t sealed);

}  // namespace morquel::age
