#include "audio/finalise.hpp"

#include <mutex>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/shell/setup.hpp"
#include "sync/manifest.hpp"
#include "sync/vault_finish.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

// Clears `finalising` on every way out.
struct FinalisingGuard {
    AppState* state;
    ~FinalisingGuard() {
        if (state) state->finalising.store(false);
    }
};

}  // namespace

Json stop_outcome_to_json(const StopOutcome& o) {
    Json j = pending_item_to_json(o.item);
    j["afgekapt"] = o.afgekapt;
    Json failed = Json::array();
    for (const auto& t : o.mislukte_sporen) failed.push_back(t);
    j["mislukte_sporen"] = std::move(failed);
    return j;
}

Result<StopOutcome> stop_and_finalise_recording(App& app) {
    auto stopped = stop_recording_tracks(app);
    if (!stopped.ok()) {
        // The first two answers never set `finalising`; the others did.
        const auto& e = stopped.error();
        if (!e.is<RecorderUnavailable>() && !e.is<NotRecording>()) app.state->finalising.store(false);
        return std::move(stopped).error();
    }
    FinalisingGuard guard{app.state.get()};
    AppState& state = *app.state;
    const StoppedRecording& rec = *stopped;

    const auto vault_folder = state.data_dir / "vault" / rec.local_id;
    std::error_code ec;
    std::filesystem::create_directories(vault_folder, ec);
    if (ec) return Error("vault-map maken: " + vault_folder.string() + ": " + os_error_text(ec.value()));

    Manifest m;
    for (const auto& file : rec.recorded_files) {
        constexpr std::string_view ext = ".wav";
        if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
            return Error("onverwachte spoor-bestandsnaam: " + file);
        m.tracks.push_back(TrackEntry{file.substr(0, file.size() - ext.size()), file + ".age", false, true});
    }
    m.local_id = rec.local_id;
    m.meta = rec.meta;
    m.duration_sec = rec.duration_sec;
    m.started_at = rec.started_at;
    m.bezig = true;
    m.afgerond = false;
    m.dorv_fingerprint = read_server_fingerprint(state.data_dir);
    m.wacht_op_bevestiging = false;

    {
        std::lock_guard lock(manifest_lock());
        if (auto s = write_manifest(vault_folder, m); !s) return Error(s.error().full());
        if (!app.keychain) return Error("geen sleutelhanger beschikbaar");
        auto done = complete_planned_tracks(*app.keychain, vault_folder, rec.work_dir, std::move(m));
        if (!done.ok()) return Error(done.error().full());
    }

    auto list = list_vault_recordings(state.data_dir);
    if (!list.ok()) return Error(list.error().full());
    for (auto& item : *list)
        if (item.local_id == rec.local_id) return StopOutcome{std::move(item), rec.afgekapt, rec.failed_tracks};
    return Error("opname niet teruggevonden na finaliseren");
}

void run_stop_recording_task(App& app, std::function<void(Result<StopOutcome>)> done) {
    done(stop_and_finalise_recording(app));
}

}  // namespace morquel
