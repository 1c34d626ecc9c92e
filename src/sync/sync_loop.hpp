#pragma once
#include <chrono>
#include <functional>

#include "lib/shell/app_state.hpp"
#include "sync/sync_rapport.hpp"

namespace morquel {

inline constexpr std::chrono::seconds kSyncInterval{30};
inline constexpr const char* kPairingRevokedEvent = "morquel://pairing-revoked";

// Body of "morquel-sync-loop": a sync pass every 30 s while paired, the first
// 30 s after start-up; while unpaired only the step for left working folders.
void run_sync_loop(App& app);
// The same with the wait given: `wait(d)` sleeps d and answers false to end
// the loop (tests run it on their own clock).
void run_sync_loop(App& app, const std::function<bool(std::chrono::seconds)>& wait);

// One pass for the app (the sync thread and `sync_now`): the app data folder,
// the keychain, and the revoked-pairing event when the report asks for it.
// It first brings left working folders into the vault (below).
Result<SyncRapport> run_app_sync_pass(App& app);

// In the primary instance: every working folder under "recordings" that is
// not the running or finishing recording's goes into the vault as crash
// recovery would take it at a start, so audio kept after a writer could not
// write (a full disk) reaches the queue without a restart.
void recover_left_recordings(App& app);

}  // namespace morquel
