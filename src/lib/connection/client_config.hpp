#pragma once
// config.json: the device's pairing result (which Dorv, as which user, under
// which device name, through which relay). No secret lives here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel {

inline constexpr std::string_view kClientConfigFile = "config.json";

struct ClientConfig {
    std::string base_url;  // empty means not paired
    std::optional<std::int64_t> user_id;
    std::optional<std::string> device_name;
    std::optional<std::string> relay_url;

    bool operator==(const ClientConfig&) const = default;
};

Json client_config_to_json(const ClientConfig& c);
Result<ClientConfig> client_config_from_json(const Json& j);

// No file (or a folder that cannot be inspected) is the default: not paired.
Result<ClientConfig> load_client_config(const std::filesystem::path& data_dir);
// Replaces config.json whole (atomic write); the old file stays on failure.
Status save_client_config(const ClientConfig& config, const std::filesystem::path& data_dir);
// True exactly when config.json loads and its server address is not empty.
bool is_device_paired(const std::filesystem::path& data_dir);

// The name the start-up code first knew this query by.
inline bool is_paired(const std::filesystem::path& data_dir) { return is_device_paired(data_dir); }

}  // namespace morquel
