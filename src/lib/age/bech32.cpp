/*
 * Turns bytes into checksummed text and back. Encoding regroups 8-bit bytes into 5-bit values,
 * computes the checksum over the expanded prefix and those values, and maps each value to a
 * character of kCharset. Decoding goes the other way and tests the checksum before it regroups the
 * bits.
 */
#include "lib/age/bech32.hpp"

#include <sodium.h>

#include <cstdint>
#include <vector>

#include "lib/base/ascii.hpp"

namespace morquel::age {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Each step shifts five bits in and folds the five pushed out at the top back through gen.
// Starting from 1 rather than 0 makes leading zero values count.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (auto v : values) {
        std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= gen[i];
    }
    return chk;
}

// High bits, a zero, then low bits: "ag" becomes 3 3 0 1 7.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    for (unsigned char c : hrp) out.push_back(c >> 5);
    out.push_back(0);
    for (unsigned char c : hrp) out.push_back(c & 31);
    return out;
}

// Regroups bits; `pad` adds zero bits at the end (encoding), otherwise leftover
// bits must be fewer than `from` and zero (decoding).
std::optional<std::vector<std::uint8_t>> convert_bits(const std::vector<std::uint8_t>& in, int from, int to, bool pad) {
    // Encoding 0xff gives 31 and, from the three bits left over, 7 << 2 = 28. Decoding 31 28 gives
    // 0xff with two zero bits over; 31 29 is refused because one of those bits is set.
    std::uint32_t acc = 0;
    int bits = 0;
    std::vector<std::uint8_t> out;
    const std::uint32_t maxv = (1u << to) - 1;
    for (auto v : in) {
        if (v >> from) return std::nullopt;
        acc = (acc << from) | v;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
        }
    }
    if (pad) {
        if (bits) out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
    } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
        return std::nullopt;
    }
    return out;
}

// Keys pass through here: leave no copies of their bits behind.
template <class C>
void wipe(C& c) {
    if (!c.empty()) sodium_memzero(c.data(), c.size() * sizeof(c[0]));
}

}  // namespace

std::string bech32_encode(std::string_view hrp, std::string_view data) {
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    // Padding and 8-bit input rule out both nullopt cases, so the result can be dereferenced.
    auto five = *convert_bits(bytes, 8, 5, true);
    auto values = hrp_expand(hrp);
    values.insert(values.end(), five.begin(), five.end());
    values.insert(values.end(), 6, 0);
    // The six zeros hold the checksum's place; the XOR with 1 makes polymod over the finished text
    // come out as 1, which bech32_decode tests.
    std::uint32_t mod = polymod(values) ^ 1;
    std::string out(hrp);
    out += '1';
    for (auto v : five) out += kCharset[v];
    for (int i = 0; i < 6; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
    wipe(bytes);
    wipe(five);
    wipe(values);
    return out;
}

std::optional<Bech32> bech32_decode(std::string_view text) {
    bool lower = false, upper = false;
    for (unsigned char c : text) {
        if (c < 33 || c > 126) return std::nullopt;
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) return std::nullopt;
    std::string s = ascii_lower(text);
    // '1' is not in kCharset, so the last one is the separator even if the hrp contains others. At
    // least six characters must follow it, which the resize below relies on.
    auto sep = s.rfind('1');
    if (sep == std::string::npos || sep == 0 || sep + 7 > s.size()) return std::nullopt;
    std::string hrp = s.substr(0, sep);
    std::vector<std::uint8_t> five;
    for (size_t i = sep + 1; i < s.size(); ++i) {
        auto pos = kCharset.find(s[i]);
        if (pos == std::string_view::npos) return std::nullopt;
        five.push_back(static_cast<std::uint8_t>(pos));
    }
    auto values = hrp_expand(hrp);
    values.insert(values.end(), five.begin(), five.end());
    bool sum_ok = polymod(values) == 1;
    wipe(values);
    wipe(s);
    if (!sum_ok) {
        wipe(five);
        return std::nullopt;
    }
    five.resize(five.size() - 6);
    auto bytes = convert_bits(five, 5, 8, false);
    wipe(five);
    if (!bytes) return std::nullopt;
    Bech32 out{hrp, std::string(bytes->begin(), bytes->end())};
    wipe(*bytes);
    return out;
}

}  // namespace morquel::age
