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

// One working folder that no recorder holds any more (a writer that could not
// write and a stop that kept its file, or a stop that failed), brought into
// the vault as a start would: answers whether it counts as restored. The
// caller holds the manifest lock and knows the folder is not a running or
// finishing recording's.
Result<bool> recover_left_recording(const std::filesystem::path& data_dir, platform::Keychain& keychain,
                                    const std::string& id);

}  // namespace morquel
