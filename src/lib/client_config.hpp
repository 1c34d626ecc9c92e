#pragma once
// config.json: the pairing result.
#include <filesystem>

namespace morquel {
// True when config.json reads and its server address is not empty; never an error.
bool is_paired(const std::filesystem::path& data_dir);
}
