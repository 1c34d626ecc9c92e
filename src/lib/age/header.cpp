/*
 * Reads the text header line by line into stanzas and a MAC, and writes stanzas back out as text.
 * While parsing, accepted lines are also appended to mac_input, ending at "---", so the MAC can be
 * computed over the bytes as they were read. header_mac_input builds that same form from stanzas,
 * so the two must agree on line breaks and base64.
 */
#include "lib/age/header.hpp"

#include "lib/age/base64.hpp"
#include "lib/age/errors.hpp"

namespace morquel::age {
namespace {

constexpr std::size_t kColumns = 64;

bool is_vchar_text(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// An empty part fails is_vchar_text, so double, leading or trailing spaces are refused and a good
// result has at least one entry, which parse_header takes as the type.
Result<std::vector<std::string>> split_args(std::string_view rest) {
    std::vector<std::string> out;
    for (;;) {
        auto sp = rest.find(' ');
        auto part = rest.substr(0, sp);
        if (!is_vchar_text(part)) return header_error("ongeldig stanza-argument");
        out.emplace_back(part);
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp + 1);
    }
    return out;
}

}  // namespace

Result<Header> parse_header(const LineReader& next_line) {
    auto line = [&]() -> Result<std::string> {
        MQ_TRY(auto l, next_line());
        if (!l) return header_error("header eindigt te vroeg");
        return std::move(*l);
    };
    Header h;
    MQ_TRY(auto version, line());
    if (version != kVersionLine) return header_error("geen age-v1-bestand (versieregel ontbreekt)");
    h.mac_input = version + "\n";
    for (;;) {
        MQ_TRY(auto l, line());
        if (l.rfind("---", 0) == 0) {
            // Only the dashes are covered; the space and the MAC itself stay out.
            h.mac_input += "---";
            if (l.size() < 4 || l[3] != ' ') return header_error("ongeldige MAC-regel");
            auto mac = b64_decode(std::string_view(l).substr(4));
            if (!mac || mac->size() != 32) return header_error("ongeldige header-MAC");
            h.mac = std::move(*mac);
            return h;
        }
        if (l.rfind("-> ", 0) != 0) return header_error("ongeldige regel in de header");
        h.mac_input += l + "\n";
        MQ_TRY(auto args, split_args(std::string_view(l).substr(3)));
        Stanza s;
        s.type = args.front();
        s.args.assign(args.begin() + 1, args.end());
        // Body: full 64-column lines, ended by one shorter (possibly empty) line.
        std::string text;
        // A full line calls for another: a 48-byte body is 64 characters and needs an empty line
        // after it, a 32-byte body is one line of 43.
        for (;;) {
            MQ_TRY(auto b, line());
            h.mac_input += b + "\n";
            if (b.size() > kColumns) return header_error("te lange regel in stanza");
            text += b;
            if (b.size() < kColumns) break;
        }
        auto body = b64_decode(text);
        if (!body) return header_error("ongeldige base64 in stanza");
        s.body = std::move(*body);
        h.stanzas.push_back(std::move(s));
    }
}

std::string header_mac_input(const std::vector<Stanza>& stanzas) {
    std::string out(kVersionLine);
    out += '\n';
    for (const auto& s : stanzas) {
        out += "-> " + s.type;
        for (const auto& a : s.args) out += " " + a;
        out += '\n';
        auto text = b64_encode(s.body);
        std::size_t i = 0;
        for (; i + kColumns <= text.size(); i += kColumns) out += text.substr(i, kColumns) + "\n";
        // Also written when nothing is left, giving the short line that the parser needs to end a
        // body.
        out += text.substr(i) + "\n";
    }
    out += "---";
    return out;
}

}  // namespace morquel::age
