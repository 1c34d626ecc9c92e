/*
 * Turns a pass report into JSON and back under the same five keys; reading stops at the first
 * field that fails, so no half-filled report comes out.
 */
#include "sync/sync_rapport.hpp"

namespace morquel {

Json sync_rapport_to_json(const SyncRapport& r) {
    Json j = Json::object();
    j["geblokkeerd"] = r.geblokkeerd;
    j["uploaded"] = r.uploaded;
    j["remaining"] = r.remaining;
    // Starts as an array, so a pass without problems gives [] and not null.
    Json errors = Json::array();
    for (const auto& e : r.errors) errors.push_back(e);
    j["errors"] = std::move(errors);
    j["reauth_required"] = r.reauth_required;
    return j;
}

Result<SyncRapport> sync_rapport_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    SyncRapport r;
    MQ_TRY(r.geblokkeerd, req_u64(j, "geblokkeerd"));
    MQ_TRY(r.uploaded, req_u64(j, "uploaded"));
    MQ_TRY(r.remaining, req_u64(j, "remaining"));
    MQ_TRY(r.errors, opt_text_array(j, "errors"));
    MQ_TRY(r.reauth_required, req_bool(j, "reauth_required"));
    return r;
}

}  // namespace morquel
