#pragma once
// Bech32 (BIP 173 checksum) as age uses it for keys: no length limit, one case
// throughout.
#include <optional>
#include <string>
#include <string_view>

namespace morquel::age {

struct Bech32 {
    std::string hrp;   // lower case
    std::string data;  // the 8-bit payload
};

// Lower-case text "<hrp>1<data><checksum>".
std::string bech32_encode(std::string_view hrp, std::string_view data);
// Accepts all-lower or all-upper text; the hrp comes back lower case.
std::optional<Bech32> bech32_decode(std::string_view text);

}  // namespace morquel::age
