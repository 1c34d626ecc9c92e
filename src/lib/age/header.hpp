#pragma once
// The age v1 text header: version line, recipient stanzas, MAC line.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel::age {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

struct Stanza {
    std::string type;
    std::vector<std::string> args;
    std::string body;  // decoded
};

struct Header {
    std::vector<Stanza> stanzas;
    std::string mac;        // 32 bytes
    std::string mac_input;  // the header's bytes up to and including "---"
};

// Gives the next line without its "\n"; nullopt when the input ends first.
using LineReader = std::function<Result<std::optional<std::string>>()>;

// Parses strictly: any deviation from the one canonical form is a HeaderError.
Result<Header> parse_header(const LineReader& next_line);

// The header up to and including "---" (what the MAC covers).
std::string header_mac_input(const std::vector<Stanza>& stanzas);

}  // namespace morquel::age
