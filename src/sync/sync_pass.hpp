#pragma once
// One sync pass: every finished recording in the vault, oldest first, then the
// pending notes, under the sync lock; the report says what happened.
#include <filesystem>

#include "lib/base/error.hpp"
#include "sync/sync_env.hpp"
#include "sync/sync_rapport.hpp"

namespace morquel {

// Fails only when the pass cannot start (no server link, the vault unlistable).
Result<SyncRapport> run_sync_round(const std::filesystem::path& data_dir, const SyncEnv& env);

}  // namespace morquel
