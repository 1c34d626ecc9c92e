// The bridge's recording commands: start, pause, resume, stop and the status
// the recording screen polls. The start and the stop join threads and write
// the vault, so they run on the blocking pool.
#include <exception>

#include "audio/finalise.hpp"
#include "audio/recorder.hpp"
#include "audio/recording_status.hpp"
#include "lib/shell/commands.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

// A task that ends by throwing has not finished; its own wording goes with the
// command's context instead of the bridge's generic internal-error text.
template <class Fn>
Result<Json> as_task(const char* context, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        return Error(std::string(context) + ": de taak is afgebroken (" + e.what() + ")");
    } catch (...) {
        return Error(std::string(context) + ": de taak is afgebroken");
    }
}

Result<Json> start_command(App& app, const Json& args) {
    MQ_TRY(Json meta_json, arg_object(args, "start_recording", "meta"));
    auto meta = recording_meta_from_json(meta_json);
    if (!meta) return arg_error("meta", "start_recording", meta.error().full());
    MQ_TRY(auto mic, arg_opt_text(args, "start_recording", "mic"));
    return as_task("opname starten", [&]() -> Result<Json> {
        auto started = start_recording_capture(app, *meta, mic);
        if (!started) return Error(started.error().full());
        return started_recording_to_json(*started);
    });
}

Result<Json> stop_command(App& app) {
    return as_task("opname stoppen", [&]() -> Result<Json> {
        auto outcome = stop_and_finalise_recording(app);
        if (!outcome) return Error(outcome.error().full());
        return stop_outcome_to_json(*outcome);
    });
}

}  // namespace

Json recording_status_to_json(const RecordingStatus& s) {
    Json j = Json::object();
    j["recording"] = s.recording;
    j["paused"] = s.paused;
    j["local_id"] = opt_json(s.local_id);
    j["elapsed_sec"] = f64_value(s.elapsed_sec);
    j["pending"] = s.pending;
    return j;
}

Result<RecordingStatus> read_recording_status(App& app) {
    if (!app.state) return Error(kStateLockedText);
    auto slot = app.state->recorder.lock();
    if (slot.poisoned()) return Error(kStateLockedText);
    RecordingStatus st;
    auto listed = list_vault_recordings(app.state->data_dir);
    st.pending = listed ? listed->size() : 0;
    st.local_id = slot->local_id;
    if (slot->active) {
        st.recording = true;
        st.paused = slot->active->paused_flag->load();
        st.elapsed_sec = compute_recording_elapsed(*slot->active);
    }
    return st;
}

void register_recording_commands(CommandTable& t) {
    t.add({"start_recording", true, start_command});
    t.add({"pause_recording", false, [](App& app, const Json&) -> Result<Json> {
               MQ_TRY(bool started, pause_recording(app));
               return Json(started);
           }});
    t.add({"resume_recording", false, [](App& app, const Json&) -> Result<Json> {
               MQ_TRY(bool ended, resume_recording(app));
               return Json(ended);
           }});
    t.add({"stop_recording", true, [](App& app, const Json&) { return stop_command(app); }});
    t.add({"recording_status", false, [](App& app, const Json&) -> Result<Json> {
               MQ_TRY(auto st, read_recording_status(app));
               return recording_status_to_json(st);
           }});
}

}  // namespace morquel
