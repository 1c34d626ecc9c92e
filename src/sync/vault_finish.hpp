#pragma once
// Moving a stopped recording's planned tracks from its working folder into the
// vault, one durable step at a time, so any interruption can be resumed.
#include <filesystem>

#include "lib/base/error.hpp"
#include "sync/manifest.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

inline constexpr const char* kNoTracksLeftText = "geen enkel spoor van deze opname is nog te vinden";

// Encrypts every planned track (rewriting the manifest after each), cleans the
// working folder and clears `bezig`. The caller wrote `manifest` to the vault
// folder first and (outside crash recovery) holds the manifest lock.
Result<Manifest> complete_planned_tracks(platform::Keychain& keychain, const std::filesystem::path& vault_folder,
                                         const std::filesystem::path& working_folder, Manifest manifest);

// Removes the working folder when only its meta data is left; otherwise leaves
// it (with a warning) for crash recovery. Never fails.
void clean_working_folder(const std::filesystem::path& working_folder);

// Under the manifest lock: completes a recording whose manifest says `bezig`.
Status finish_unfinished_recording(platform::Keychain& keychain, const std::filesystem::path& vault_folder,
                                   const std::filesystem::path& working_folder);

// The plain source of a track's vault file: its name without the final ".age".
std::string plain_source_name(const std::string& vault_file);

}  // namespace morquel
