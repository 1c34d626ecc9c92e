/*
 * Turns the meta of a recording's notes into JSON and back, and keeps it as "meta.json" in the
 * notes folder. Reading goes from file text to parsed JSON to fields and ends at the first
 * failure. No lock is taken here, so a caller that reads, changes and writes back must hold the
 * notes lock throughout.
 */
#include "notities/notitie_meta.hpp"

#include "lib/base/files.hpp"
#include "sync/record_fields.hpp"

namespace morquel {

namespace rf = record_fields;

namespace {
// An absent key counts as 0, but a value that is present and no unsigned number is an error naming
// the key.
Result<std::uint64_t> u64_or_zero(const Json& j, std::string_view key) {
    const Json* v = find_field(j, key);
    if (!v) return std::uint64_t{0};
    return as_u64(*v).context("waarde van `" + std::string(key) + "`");
}
}  // namespace

// The keys must stay those read back below: a "revisie" written under another name would silently
// read as 0.
Json notitie_meta_to_json(const NotitieMeta& m) {
    Json j = Json::object();
    j["local_id"] = m.local_id;
    j["revisie"] = m.revisie;
    j["bevestigd"] = m.bevestigd;
    j["server_revisie"] = m.server_revisie;
    j["conversation_id"] = opt_json(m.conversation_id);
    j["dorv_fingerprint"] = opt_json(m.dorv_fingerprint);
    j["updated_at"] = m.updated_at;
    j["conflict"] = m.conflict;
    return j;
}

// {"local_id": "7", "revisie": 3} gives bevestigd 0 and no conflict, so those notes count as
// pending; without "local_id" the parse fails.
Result<NotitieMeta> notitie_meta_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    NotitieMeta m;
    MQ_TRY(m.local_id, req_text(j, "local_id"));
    MQ_TRY(m.revisie, u64_or_zero(j, "revisie"));
    MQ_TRY(m.bevestigd, u64_or_zero(j, "bevestigd"));
    MQ_TRY(m.server_revisie, u64_or_zero(j, "server_revisie"));
    MQ_TRY(m.conversation_id, opt_i64(j, "conversation_id"));
    MQ_TRY(m.dorv_fingerprint, opt_text(j, "dorv_fingerprint"));
    MQ_TRY(m.updated_at, rf::text_or(j, "updated_at", ""));
    MQ_TRY(m.conflict, rf::bool_or(j, "conflict", false));
    return m;
}

Result<NotitieMeta> parse_notes_meta(const std::filesystem::path& folder) {
    MQ_TRY(auto text, read_file(folder / "meta.json").context("notitiemanifest lezen: " + folder.string()));
    MQ_TRY(auto j, parse_json(text).context("notitiemanifest parsen"));
    return notitie_meta_from_json(j).context("notitiemanifest parsen");
}

Status write_notes_meta(const std::filesystem::path& folder, const NotitieMeta& meta) {
    auto path = folder / "meta.json";
    return write_file_atomic(path, to_pretty(notitie_meta_to_json(meta)))
        .context("notitiemanifest schrijven: " + path.string());
}

}  // namespace morquel
