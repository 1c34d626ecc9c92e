#pragma once
// The notes phase of a sync pass: every pending notes whose conversation
// exists on the paired Dorv goes up against the revision the Dorv last gave.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/sync_env.hpp"

namespace morquel {

inline constexpr const char* kNotesOtherVersionText =
    "de Dorv heeft een andere versie; de tekst blijft op dit apparaat";

// The error texts of the notes that failed, or the Revoked error that stopped the phase.
Result<std::vector<std::string>> run_notes_phase(ServerLink& link, const std::filesystem::path& data_dir,
                                                 const SyncEnv& env);

}  // namespace morquel
