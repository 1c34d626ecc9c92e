#include "sync/chunks.hpp"

#include <openssl/evp.h>

namespace morquel {

std::vector<std::string_view> split_into_chunks(std::string_view bytes) {
    std::vector<std::string_view> out;
    if (bytes.empty()) {
        out.push_back(bytes);
        return out;
    }
    for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) out.push_back(bytes.substr(at, kChunkBytes));
    return out;
}

std::string hash_chunk_sha256(std::string_view piece) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(piece.data(), piece.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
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
