// The bridge's recording commands: start, pause, resume, stop and the status
// the recording screen polls. The start and the stop join threads and write
// the vault, so they run on the blocking pool.
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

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
    j["level"] = f64_value(s.level);
    return j;
}

namespace {

// What the vault's count depends on, read before the listing: a change that
// lands during a listing makes the next status list again.
struct PendingKey {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::file_time_type> vault_changed;
    std::optional<std::string> recording;
    bool finalising = false;
    bool operator==(const PendingKey&) const = default;
};

struct PendingCount {
    PendingKey key;
    std::chrono::steady_clock::time_point listed_at;
    std::uint64_t count = 0;
};

// A manifest written into a folder the vault already had changes nothing the
// key sees; the count is at most this old.
constexpr auto kPendingMaxAge = std::chrono::seconds(3);

std::mutex g_pending_m;
std::optional<PendingCount> g_pending;

// The meter asks for the status several times a second, and a listing reads
// every manifest in the vault: list again only when the count may have changed
// (the vault folder changed, a recording started, stopped or finished
// finalising) or the last listing is a few seconds old.
std::uint64_t pending_count(PendingKey key) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard g(g_pending_m);
        if (g_pending && g_pending->key == key && now - g_pending->listed_at < kPendingMaxAge) return g_pending->count;
    }
    auto listed = list_vault_recordings(key.data_dir);
    const std::uint64_t count = listed ? listed->size() : 0;
    std::lock_guard g(g_pending_m);
    g_pending = PendingCount{std::move(key), now, count};
    return count;
}

}  // namespace

Result<RecordingStatus> read_recording_status(App& app) {
    // The recorder lock covers only the recorder's own fields: a pause or a
    // stop never waits for a listing of the vault.
    MQ_TRY(auto rec, recorder_status(app));
    RecordingStatus st;
    st.recording = rec.active;
    st.paused = rec.paused;
    st.local_id = rec.local_id;
    st.elapsed_sec = rec.elapsed_sec;
    st.level = rec.level;
    PendingKey key{app.state->data_dir, std::nullopt, rec.local_id, app.state->finalising.load()};
    std::error_code ec;
    auto changed = std::filesystem::last_write_time(key.data_dir / "vault", ec);
    if (!ec) key.vault_changed = changed;
    st.pending = pending_count(std::move(key));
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
