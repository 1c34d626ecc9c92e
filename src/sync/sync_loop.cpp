#include "sync/sync_loop.hpp"

#include <thread>

#include "lib/base/log.hpp"
#include "lib/connection/client_config.hpp"
#include "platform/desktop.hpp"
#include "sync/sync_pass.hpp"

namespace morquel {

Result<SyncRapport> run_app_sync_pass(App& app) {
    SyncEnv env;
    env.keychain = app.keychain;
    auto report = run_sync_round(app.state->data_dir, env);
    if (report && report->reauth_required && app.desktop) app.desktop->emit(kPairingRevokedEvent, Json(nullptr));
    return report;
}

void run_sync_loop(App& app, const std::function<bool(std::chrono::seconds)>& wait) {
    // The interval runs from the end of one pass to the start of the next.
    while (wait(kSyncInterval)) {
        if (!app.state || !is_device_paired(app.state->data_dir)) continue;
        auto report = run_app_sync_pass(app);
        if (!report) log::debug("morquel_client::sync", "achtergrond-sync overgeslagen: " + report.error().full());
    }
}

void run_sync_loop(App& app) {
    run_sync_loop(app, [](std::chrono::seconds d) {
        std::this_thread::sleep_for(d);
        return true;
    });
}

}  // namespace morquel
