#pragma once
// What a Dorv answers while pairing: the certificate it offers before anything
// vouches for it, and its answer to the claimed code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel {

// {"ca_cert": text, "controlegetal_lengte": n or absent}
struct CaOffer {
    std::string ca_cert;
    std::optional<std::uint64_t> check_code_length;  // absent on a Dorv without the check code
};
Result<CaOffer> parse_ca_offer(std::string_view body);

// {"token", "user_id", "ca_cert", "relay_url" (optional)}
struct PairClaim {
    std::string token;
    std::int64_t user_id = 0;
    std::string ca_cert;
    std::optional<std::string> relay_url;
};
Result<PairClaim> parse_pair_claim(std::string_view body);

}  // namespace morquel
