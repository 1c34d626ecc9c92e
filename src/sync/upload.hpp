#pragma once
// Sends one finished recording from the vault to the paired Dorv and removes
// the local copy once the Dorv has it whole. Every step's outcome is written
// into the manifest before the next begins, so a later pass resumes where an
// interrupted one stopped.
#include <filesystem>

#include "lib/base/error.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/sync_env.hpp"

namespace morquel {

inline constexpr const char* kOtherDorvReason =
    "deze opname is gemaakt voor een andere Dorv dan waar dit apparaat nu aan gekoppeld is";

// The folder is vault/<local_id> inside the app data folder.
Status upload_recording(const std::filesystem::path& folder, ServerLink& link, const SyncEnv& env);

}  // namespace morquel
