/*
 * Orders two version strings by semantic versioning. Each string is first parsed strictly into its
 * core numbers and pre-release identifiers; a malformed part anywhere gives nullopt rather than a
 * guess. The core then decides, and the pre-release identifiers break a tie. Numbers stay text
 * throughout, so their size cannot overflow an integer.
 */
#include "lib/updates/semver.hpp"

#include <string>
#include <vector>

namespace morquel::updates {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Gives one piece more than there are separators, empty pieces included. So "1.2.3-" yields one
// empty pre-release identifier, which identifier_chars then refuses.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) return out;
        start = p + 1;
    }
}

// Numeric identifiers compare as numbers; without leading zeros a longer one is larger.
int compare_numbers(std::string_view a, std::string_view b) {
    // "10" beats "9" by length alone. Both arguments must be free of leading zeros, which parse
    // ensures.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// The views point into the string given to parse, which must outlive the Version.
struct Version {
    std::vector<std::string_view> core;  // major, minor, patch
    std::vector<std::string_view> pre;   // empty: a release
};

std::optional<Version> parse(std::string_view v) {
    // Build metadata goes first, because it may hold a dash: in "1.0.0+a-b" that dash does not
    // start a pre-release. Leading zeros are allowed here, unlike below.
    if (auto plus = v.find('+'); plus != std::string_view::npos) {
        for (auto id : split(v.substr(plus + 1), '.'))
            if (!identifier_chars(id)) return std::nullopt;
        v = v.substr(0, plus);
    }
    Version out;
    std::string_view core = v;
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
        core = v.substr(0, dash);
        out.pre = split(v.substr(dash + 1), '.');
        for (auto id : out.pre) {
            if (!identifier_chars(id)) return std::nullopt;
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        }
    }
    out.core = split(core, '.');
    if (out.core.size() != 3) return std::nullopt;
    for (auto n : out.core)
        if (!all_digits(n) || (n.size() > 1 && n[0] == '0')) return std::nullopt;
    return out;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse(a), vb = parse(b);
    if (!va || !vb) return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if (int c = compare_numbers(va->core[i], vb->core[i])) return c;
    // A pre-release sorts before its release.
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
    for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
        auto x = va->pre[i], y = vb->pre[i];
        bool nx = all_digits(x), ny = all_digits(y);
        // A number sorts before a word, so alpha.1 is lower than alpha.beta; two words compare by
        // character code, capitals first.
        int c = nx && ny ? compare_numbers(x, y) : nx ? -1 : ny ? 1 : x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
        if (c) return c;
    }
    // With all shared identifiers equal the shorter list is lower: alpha comes before alpha.1.
    if (va->pre.size() == vb->pre.size()) return 0;
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

}  // namespace morquel::updates
