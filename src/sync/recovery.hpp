#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace morquel {
// Restores interrupted recordings from "recordings" into the vault; answers their ids.
Result<std::vector<std::string>> recover_interrupted_recordings(const std::filesystem::path& data_dir);
}
