/*
 * Condenses a manifest into the summary of one queue entry and writes that summary as JSON. Values
 * are copied, so the summary outlives the manifest; track entries shrink to two counts and a list
 * of damaged tracks, whose kept bytes become seconds.
 */
#include "sync/pending_item.hpp"

#include "audio/wav.hpp"

namespace morquel {

double kept_seconds(std::uint64_t bytes) {
    // As the recorder writes tracks: 16 kHz mono 16-bit behind the 44-byte header.
    const wav::CanonicalFields f{wav::kChannels, wav::kSampleRate, wav::kBitsPerSample};
    // For example, 32044 bytes are 44 of header and 32000 of samples, at 32000 bytes a second 1
    // second of sound. A beginning that ends within the header holds no sound and gives 0.
    return bytes > wav::kHeaderSize ? wav::duration_seconds(f, bytes) : 0.0;
}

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
    // A track with 0 bytes kept is listed too, with 0 seconds; only an absent value means
    // undamaged.
    for (const auto& t : m.tracks)
        if (t.bewaard_bytes) p.beschadigde_sporen.push_back({t.name, kept_seconds(*t.bewaard_bytes)});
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
    // An empty optional still gets its key, unlike the list of damaged tracks below.
    j["conversation_id"] = opt_json(p.conversation_id);
    j["geblokkeerd"] = opt_json(p.geblokkeerd);
    j["afgerond"] = p.afgerond;
    Json skipped = Json::array();
    for (const auto& s : p.overgeslagen_sporen) skipped.push_back(s);
    j["overgeslagen_sporen"] = std::move(skipped);
    j["wacht_op_bevestiging"] = p.wacht_op_bevestiging;
    // Left out for a recording without damage, as every one was before.
    if (!p.beschadigde_sporen.empty()) {
        Json damaged = Json::array();
        for (const auto& d : p.beschadigde_sporen) {
            Json one = Json::object();
            one["naam"] = d.naam;
            one["bewaard_sec"] = f64_value(d.bewaard_sec);
            damaged.push_back(std::move(one));
        }
        j["beschadigde_sporen"] = std::move(damaged);
    }
    return j;
}

}  // namespace morquel
