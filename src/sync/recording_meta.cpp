/*
 * Turns recording details into JSON and back, and writes them with the start time as a working
 * folder's meta file. The outer object holds "meta" and "started_at"; reading goes from text to
 * outer object to inner one, and an error at any step ends it. Crash recovery then falls back on
 * default details, a fixed title and the folder name as start time.
 */
#include "sync/recording_meta.hpp"

#include "lib/base/files.hpp"
#include "sync/record_fields.hpp"

namespace morquel {

namespace rf = record_fields;

Json recording_meta_to_json(const RecordingMeta& m) {
    Json j = Json::object();
    j["ctype"] = m.ctype;
    j["goal"] = opt_json(m.goal);
    j["participants"] = opt_json(m.participants);
    j["consent"] = m.consent;
    j["title"] = opt_json(m.title);
    // The key is left out when unset, so an absent choice stays distinct from an explicit false.
    if (m.capture_system) j["capture_system"] = *m.capture_system;
    return j;
}

Result<RecordingMeta> recording_meta_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    RecordingMeta m;
    // Only a missing key gets the default: without "ctype" the result is "vrij", but a number
    // there fails the whole read. The same goes for "consent" and false.
    MQ_TRY(m.ctype, rf::text_or(j, "ctype", "vrij"));
    MQ_TRY(m.goal, opt_text(j, "goal"));
    MQ_TRY(m.participants, opt_text(j, "participants"));
    MQ_TRY(m.consent, rf::bool_or(j, "consent", false));
    MQ_TRY(m.title, opt_text(j, "title"));
    MQ_TRY(m.capture_system, opt_bool(j, "capture_system"));
    return m;
}

Json opname_meta_to_json(const OpnameMeta& m) {
    Json j = Json::object();
    j["meta"] = recording_meta_to_json(m.meta);
    j["started_at"] = m.started_at;
    return j;
}

Result<OpnameMeta> opname_meta_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    OpnameMeta m;
    MQ_TRY(const Json* meta, rf::req_object(j, "meta"));
    MQ_TRY(m.meta, recording_meta_from_json(*meta).context("`meta`"));
    MQ_TRY(m.started_at, req_text(j, "started_at"));
    return m;
}

Result<OpnameMeta> parse_opname_meta(std::string_view text) {
    MQ_TRY(Json j, parse_json(text));
    // The result owns its strings, so it stays valid after j is gone.
    return opname_meta_from_json(j);
}

Status write_recording_meta(const std::filesystem::path& folder, const RecordingMeta& meta,
                            const std::string& started_at) {
    auto path = folder / kWorkingMetaName;
    auto text = to_compact(opname_meta_to_json(OpnameMeta{meta, started_at}));
    return write_file_atomic(path, text).context("opname-meta schrijven: " + path.string());
}

}  // namespace morquel
