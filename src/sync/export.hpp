#pragma once
// Taking a recording out of the vault as plain WAV files in Downloads.
#include <filesystem>
#include <string>

#include "lib/base/error.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

// Writes every track still in the vault as "<name>.wav" into
// "<downloads>/Morquel-opname-<id>" (folder 0700, files 0600: conversation
// audio is for the user alone) and answers that folder's path. The vault is
// only read.
Result<std::string> export_recording_wav(platform::Keychain& keychain, const std::filesystem::path& data_dir,
                                         const std::filesystem::path& downloads, std::string_view id);

}  // namespace morquel
