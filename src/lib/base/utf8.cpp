/*
 * Checks and repairs UTF-8, each in one forward pass with a short path for ASCII. The check
 * decodes the code point and tests its range afterwards. The repair never decodes: it narrows the
 * range of the second byte by lead byte, which rules out the same overlong forms, surrogates and
 * values past U+10FFFF. Both therefore accept the same sequences, and a change to one must be
 * matched in the other.
 */
#include "lib/base/utf8.hpp"

namespace morquel {

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        char32_t cp;
        // 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0x80 to 0xBF are
        // continuation bytes, so none of them is taken as a lead.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The bytes E0 80 80 have the right shape but decode to 0, below 0x800, so they are
        // refused here as overlong.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += len;
    }
    return true;
}

}  // namespace morquel

namespace morquel {

std::string utf8_lossy(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // The lead-byte table reads best one row per range.
        // clang-format off
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) { len = 3; lo = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) { len = 3; hi = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) { len = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) { len = 4; hi = 0x8F; }
        // clang-format on
        if (len == 0) {
            out += kReplacement;
            ++p;
            continue;
        }
        int got = 1;
        while (got < len && p + got < end) {
            unsigned char b = p[got];
            bool ok = got == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++got;
        }
        if (got == len)
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        else
            out += kReplacement;
        // Only the bytes that fitted are skipped, so the byte that broke the sequence is read
        // again as a lead: E2 82 41 gives one replacement, then "A".
        p += got;
    }
    return out;
}

}  // namespace morquel
