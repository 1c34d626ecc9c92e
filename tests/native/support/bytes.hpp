#pragma once
// Bytes for tests: random ones, and a text's bytes as a vector.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morquel::test {

inline std::string random_bytes(std::size_t n) {
    std::string s(n, '\0');
    randombytes_buf(s.data(), s.size());
    return s;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace morquel::test
