#include "sync/pending_item.hpp"

namespace morquel {

PendingItem summarise_manifest(const Manifest& m) {
    PendingItem p;
    p.local_id = m.local_id;
    p.ctype = m.meta.ctype;
    p.duration_sec = m.duration_sec;
    p.started_at = m.started_at;
    p.tracks_total = m.tracks.size();
    for (const auto& t : m.tracks)
        if (t.uploaded) ++p.tracks_uploaded;
    p.conversation_id = m.conversation_id;
    p.geblokkeerd = m.geblokkeerd;
    p.afgerond = m.afgerond;
    p.overgeslagen_sporen = m.overgeslagen_sporen;
    p.wacht_op_bevestiging = m.wacht_op_bevestiging;
    return p;
}

Json pending_item_to_json(const PendingItem& p) {
    Json j = Json::object();
    j["local_id"] = p.local_id;
    j["ctype"] = p.ctype;
    j["duration_sec"] = f64_value(p.duration_sec);
    j["started_at"] = p.started_at;
    j["tracks_total"] = p.tracks_total;
    j["tracks_uploaded"] = p.tracks_uploaded;
    j["conversation_id"] = opt_json(p.conversation_id);
    j["geblokkeerd"] = opt_json(p.geblokkeerd);
    j["afgerond"] = p.afgerond;
    Json skipped = Json::array();
    for (const auto& s : p.overgeslagen_sporen) skipped.push_back(s);
    j["overgeslagen_sporen"] = std::move(skipped);
    j["wacht_op_bevestiging"] = p.wacht_op_bevestiging;
    return j;
}

}  // namespace morquel
