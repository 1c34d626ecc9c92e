/*
 * Parses the two JSON answers of pairing into plain structs and fails when a required field is
 * missing; whether a certificate can be relied on is left to the caller.
 */
#include "pairing/pair_answers.hpp"

#include "lib/base/json.hpp"

namespace morquel {

Result<CaOffer> parse_ca_offer(std::string_view body) {
    MQ_TRY(auto j, parse_json(body));
    CaOffer offer;
    MQ_TRY(offer.ca_cert, req_text(j, "ca_cert"));
    // A missing length is no error here; pairing itself refuses such a Dorv.
    MQ_TRY(offer.check_code_length, opt_u64(j, "controlegetal_lengte"));
    return offer;
}

Result<PairClaim> parse_pair_claim(std::string_view body) {
    MQ_TRY(auto j, parse_json(body));
    MQ_CHECK(require_object(j));
    PairClaim c;
    MQ_TRY(c.token, req_text(j, "token"));
    MQ_TRY(c.user_id, req_i64(j, "user_id"));
    MQ_TRY(c.ca_cert, req_text(j, "ca_cert"));
    MQ_TRY(c.relay_url, opt_text(j, "relay_url"));
    return c;
}

}  // namespace morquel
