/*
 * Cuts a track into views of at most 8 MiB, hashes a piece with OpenSSL and works out which
 * indices are still to be sent.
 */
#include "sync/chunks.hpp"

#include <openssl/evp.h>

#include "lib/base/hex.hpp"

namespace morquel {

std::vector<std::string_view> split_into_chunks(std::string_view bytes) {
    std::vector<std::string_view> out;
    // The loop below would give no piece at all for an empty track.
    if (bytes.empty()) {
        out.push_back(bytes);
        return out;
    }
    // substr stops at the end of the bytes: 20 MiB gives 8, 8 and 4 MiB.
    for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) out.push_back(bytes.substr(at, kChunkBytes));
    return out;
}

std::string hash_chunk_sha256(std::string_view piece) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(piece.data(), piece.size(), digest, &len, EVP_sha256(), nullptr);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::vector<std::uint64_t> find_missing_chunks(std::uint64_t count, const std::vector<std::uint64_t>& received) {
    std::vector<bool> have(count, false);
    for (auto i : received)
        if (i < count) have[i] = true;
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < count; ++i)
        if (!have[i]) out.push_back(i);
    return out;
}

}  // namespace morquel
