#include "sync/sync_loop.hpp"

#include <mutex>
#include <thread>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/client_config.hpp"
#include "platform/desktop.hpp"
#include "sync/manifest.hpp"
#include "sync/recovery.hpp"
#include "sync/sync_lock.hpp"
#include "sync/sync_pass.hpp"

namespace morquel {

namespace {

// Working folders under "recordings" that no recorder holds: listed under the
// recorder lock, so no start is halfway (a start holds the lock for its whole
// run) and a stop that already emptied the slot still shows as `finalising`.
std::vector<std::string> left_working_folders(AppState& state) {
    std::vector<std::string> out;
    auto slot = state.recorder.lock();
    if (slot.poisoned() || state.finalising.load()) return out;
    auto listing = list_folder(state.data_dir / "recordings", Links::DontFollow);
    if (!listing) return out;
    for (const auto& e : *listing)
        if (e.is_dir && (!slot->local_id || *slot->local_id != e.name)) out.push_back(e.name);
    return out;
}

}  // namespace

void recover_left_recordings(App& app) {
    if (!app.state || !app.state->is_primary || !app.keychain) return;
    // No upload rewrites a manifest meanwhile (one that gets a track added).
    auto permit = sync_lock().acquire();
    for (const auto& id : left_working_folders(*app.state)) {
        std::lock_guard<std::mutex> g(manifest_lock());
        auto r = recover_left_recording(app.state->data_dir, *app.keychain, id);
        if (r && *r) log::info(log::source::kSync, "achtergebleven opname " + id + " staat nu in de wachtrij");
        // A live file (a writer let go at a failed start) is not ours yet; a
        // disk that is still full is tried again at the next pass.
        if (!r && !r.error().is<wav::WavInUse>())
            log::warn(log::source::kSync, "achtergebleven opname " + id + " nog niet in de kluis: " + r.error().full());
    }
}

Result<SyncRapport> run_app_sync_pass(App& app) {
    recover_left_recordings(app);
    SyncEnv env;
    env.keychain = app.keychain;
    auto report = run_sync_round(app.state->data_dir, env);
    if (report && report->reauth_required && app.desktop) app.desktop->emit(kPairingRevokedEvent, Json(nullptr));
    return report;
}

void run_sync_loop(App& app, const std::function<bool(std::chrono::seconds)>& wait) {
    // The interval runs from the end of one pass to the start of the next.
    while (wait(kSyncInterval)) {
        if (!app.state) continue;
        if (!is_device_paired(app.state->data_dir)) {
            // Storing kept audio needs no Dorv: it waits in the queue, not
            // as plain files, until there is one.
            recover_left_recordings(app);
            continue;
        }
        auto report = run_app_sync_pass(app);
        if (!report) log::debug(log::source::kSync, "achtergrond-sync overgeslagen: " + report.error().full());
    }
}

void run_sync_loop(App& app) {
    run_sync_loop(app, [](std::chrono::seconds d) {
        std::this_thread::sleep_for(d);
        return true;
    });
}

}  // namespace morquel
