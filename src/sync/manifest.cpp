/*
 * Turns a recording's manifest into JSON text and back, and keeps it on disk in the recording's
 * folder. Writing goes from struct to Json to pretty text to file; reading goes the other way and
 * checks the recording id, track names and track files, so a struct that comes out of a read has
 * passed those checks. Keys the parser does not know are ignored and so vanish at the next write.
 * Nothing here takes the manifest lock: that is left to the callers.
 */
#include "sync/manifest.hpp"

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "sync/record_fields.hpp"
#include "sync/recording_id.hpp"

namespace morquel {

namespace rf = record_fields;

namespace {

// `folder` serves the error text only, for the manifest and its tmp file alike.
Result<Manifest> read_manifest_file(const std::filesystem::path& file, const std::filesystem::path& folder) {
    MQ_TRY(auto text, read_file(file).context("manifest lezen: " + folder.string()));
    return parse_manifest(text).context("manifest parsen");
}
}  // namespace

Json track_entry_to_json(const TrackEntry& t) {
    Json j = Json::object();
    j["name"] = t.name;
    j["file"] = t.file;
    j["uploaded"] = t.uploaded;
    j["gepland"] = t.gepland;
    // Tests presence, not value: a kept length of 0 is written too.
    if (t.bewaard_bytes) j["bewaard_bytes"] = *t.bewaard_bytes;
    return j;
}

Result<TrackEntry> track_entry_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    TrackEntry t;
    MQ_TRY(t.name, req_text(j, "name"));
    MQ_TRY(t.file, req_text(j, "file"));
    MQ_TRY(t.uploaded, rf::bool_or(j, "uploaded", false));
    MQ_TRY(t.gepland, rf::bool_or(j, "gepland", false));
    MQ_TRY(t.bewaard_bytes, opt_u64(j, "bewaard_bytes"));
    if (!is_plain_track_name(t.name)) return Error("ongeldige spoornaam `" + t.name + "`");
    // The file follows wholly from the name: "mic" goes only with "mic.wav.age". The name is
    // checked first because the file name is built from it.
    if (t.file != track_vault_name(t.name))
        return Error("ongeldige bestandsnaam `" + t.file + "` voor spoor `" + t.name + "`");
    return t;
}

Json manifest_to_json(const Manifest& m) {
    Json j = Json::object();
    j["local_id"] = m.local_id;
    j["meta"] = recording_meta_to_json(m.meta);
    j["duration_sec"] = f64_value(m.duration_sec);
    j["started_at"] = m.started_at;
    Json tracks = Json::array();
    for (const auto& t : m.tracks) tracks.push_back(track_entry_to_json(t));
    j["tracks"] = std::move(tracks);
    // Assigned even when empty, so the key is there in each manifest, unlike `bewaard_bytes` of a
    // track.
    j["conversation_id"] = opt_json(m.conversation_id);
    j["geblokkeerd"] = opt_json(m.geblokkeerd);
    j["bezig"] = m.bezig;
    Json skipped = Json::array();
    for (const auto& s : m.overgeslagen_sporen) skipped.push_back(s);
    j["overgeslagen_sporen"] = std::move(skipped);
    j["afgerond"] = m.afgerond;
    j["dorv_fingerprint"] = opt_json(m.dorv_fingerprint);
    j["wacht_op_bevestiging"] = m.wacht_op_bevestiging;
    j["resample_cid"] = opt_json(m.resample_cid);
    return j;
}

Result<Manifest> manifest_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    Manifest m;
    MQ_TRY(m.local_id, req_text(j, "local_id"));
    MQ_TRY(auto checked, check_recording_id(m.local_id).context("`local_id`"));
    if (checked != m.local_id) return Error("`local_id`: " + std::string(kInvalidRecordingIdText));
    MQ_TRY(const Json* meta, rf::req_object(j, "meta"));
    MQ_TRY(m.meta, recording_meta_from_json(*meta).context("`meta`"));
    MQ_TRY(m.duration_sec, req_f64(j, "duration_sec"));
    MQ_TRY(m.started_at, req_text(j, "started_at"));
    const Json* tracks = find_field(j, "tracks");
    if (!tracks) return Error("ontbrekende sleutel `tracks`");
    if (!tracks->is_array()) return Error("verkeerd type voor `tracks`: lijst verwacht");
    // An empty list passes, but one bad entry refuses the whole manifest.
    for (const auto& t : *tracks) {
        MQ_TRY(auto entry, track_entry_from_json(t).context("`tracks`"));
        m.tracks.push_back(std::move(entry));
    }
    MQ_TRY(m.conversation_id, opt_i64(j, "conversation_id"));
    MQ_TRY(m.geblokkeerd, opt_text(j, "geblokkeerd"));
    MQ_TRY(m.bezig, rf::bool_or(j, "bezig", false));
    MQ_TRY(m.overgeslagen_sporen, rf::texts_or_empty(j, "overgeslagen_sporen"));
    MQ_TRY(m.afgerond, rf::bool_or(j, "afgerond", false));
    MQ_TRY(m.dorv_fingerprint, opt_text(j, "dorv_fingerprint"));
    MQ_TRY(m.wacht_op_bevestiging, rf::bool_or(j, "wacht_op_bevestiging", false));
    MQ_TRY(m.resample_cid, opt_i64(j, "resample_cid"));
    return m;
}

Result<Manifest> parse_manifest(std::string_view text) {
    MQ_TRY(Json j, parse_json(text));
    return manifest_from_json(j);
}

std::string manifest_to_text(const Manifest& m) { return to_pretty(manifest_to_json(m)); }

// The tmp file must pass the same parsing, so one cut off halfway is refused. Nothing is repaired
// on disk: a read takes this detour again until the manifest is rewritten.
Result<Manifest> read_manifest(const std::filesystem::path& folder) {
    auto file = folder / kManifestName;
    auto first = read_manifest_file(file, folder);
    if (first) return first;
    auto tmp = file;
    tmp += ".tmp";
    auto second = read_manifest_file(tmp, folder);
    // With both unreadable, the caller gets the error of the manifest itself.
    if (!second) return std::move(first).error();
    log::warn(log::source::kVault, "manifest onleesbaar (" + first.error().full() +
                                       "); de volledige tmp-versie wordt gebruikt: " + folder.string());
    return second;
}

// Nothing is merged with the file on disk, so a caller that changes one field must pass all the
// others as it read them.
Status write_manifest(const std::filesystem::path& folder, const Manifest& manifest) {
    auto path = folder / kManifestName;
    return write_file_atomic(path, manifest_to_text(manifest)).context("manifest schrijven: " + path.string());
}

std::mutex& manifest_lock() {
    // Made at the first call, which C++ does once even when threads race for it; it orders the
    // threads of this process only.
    static std::mutex m;
    return m;
}

}  // namespace morquel
