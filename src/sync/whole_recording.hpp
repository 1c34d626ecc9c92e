#pragma once
// One recording, one conversation: before a recording goes to the Dorv, all of
// its audio must be in its vault folder. Audio can still sit outside it in two
// places: a track the manifest plans but has not encrypted yet, and a track
// file left in the recording's working folder (a writer that could not write
// on, a stop that ended before it, a manifest written by an older version).
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "sync/manifest.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

// The track files ("mic.wav") in `working` that hold more than a header and
// that `manifest` has not yet got in the vault, sorted. Files whose names no
// manifest can hold are not the recording's tracks and are left out. A missing
// folder holds none; one that exists but cannot be listed is an error.
Result<std::vector<std::string>> audio_outside_vault(const std::filesystem::path& working, const Manifest& manifest);

// Under the manifest lock: completes the planned tracks of the recording in
// `vault_folder` and takes the audio left in its working folder into the same
// manifest. Fails while any of its audio is still outside the vault; the
// recording must then not be sent. A recording the Dorv has completed already
// is left as it is.
Status gather_recording_audio(platform::Keychain& keychain, const std::filesystem::path& data_dir,
                              const std::filesystem::path& vault_folder);

}  // namespace morquel
