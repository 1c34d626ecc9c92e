#pragma once
// Crash recovery at start-up: interrupted recordings are repaired and brought
// into the vault; half-finished ones are finished.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/error.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

// The ids of the recordings restored, in the order handled. Fails only when
// "recordings" exists but cannot be listed. Working folders of a recording that
// is still live (a writer holds the lock on one of its WAV files) are left alone.
Result<std::vector<std::string>> recover_crashed_recordings(const std::filesystem::path& data_dir,
                                                            platform::Keychain& keychain);

}  // namespace morquel
