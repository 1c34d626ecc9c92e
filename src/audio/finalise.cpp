#include "audio/finalise.hpp"

#include <algorithm>
#include <mutex>

#include "audio/recorder.hpp"
#include "audio/stop.hpp"
#include "lib/base/files.hpp"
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

// Whether what a failed completion left planned is only audio of writers
// that had already failed: the recording itself is then stored.
bool only_kept_audio_waits(const std::filesystem::path& vault_folder, const std::vector<std::string>& kept_files) {
    auto m = read_manifest(vault_folder);
    if (!m) return false;
    bool waits = false;
    for (const auto& t : m->tracks) {
        if (!t.gepland) continue;
        if (std::find(kept_files.begin(), kept_files.end(), plain_source_name(t.file)) == kept_files.end())
            return false;
        waits = true;
    }
    return waits;
}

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
    if (auto made = make_owner_only_folder(vault_folder); !made)
        return std::move(made).error().context("vault-map maken: " + vault_folder.string());

    Manifest m;
    // The finished tracks first: each one encrypted frees its plain copy, the
    // room that a track cut short by a full disk is most likely to need.
    for (const auto* files : {&rec.recorded_files, &rec.kept_files})
        for (const auto& file : *files) {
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
        if (!done.ok()) {
            if (!only_kept_audio_waits(vault_folder, rec.kept_files)) return Error(done.error().full());
            // The finished tracks are in; the kept audio stays planned in this
            // recording's manifest and the sync pass stores it (and holds the
            // recording back) until there is room again.
            log::warn(log::source::kRecorder, "bewaard geluid van opname " + rec.local_id +
                                                  " nog niet in de kluis: " + done.error().full() +
                                                  "; het gaat in de wachtrij zodra het kan worden opgeslagen");
        }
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
