/*
 * Turns the pairing settings into JSON and back, and keeps them in one file in the data folder.
 * Loading goes through reading, the UTF-8 check, parsing and the field readers in that order, and
 * the step that fails adds its own context to the error. Only base_url is required. Absent
 * optional fields are written as null, which the readers take as absent again, so saving and
 * loading keeps them.
 */
#include "lib/connection/client_config.hpp"

#include <sys/stat.h>

#include <system_error>

#include "lib/base/files.hpp"
#include "lib/base/utf8.hpp"

namespace morquel {
namespace fs = std::filesystem;

Json client_config_to_json(const ClientConfig& c) {
    Json j = Json::object();
    j["base_url"] = c.base_url;
    j["user_id"] = opt_json(c.user_id);
    j["device_name"] = opt_json(c.device_name);
    j["relay_url"] = opt_json(c.relay_url);
    return j;
}

Result<ClientConfig> client_config_from_json(const Json& j) {
    MQ_CHECK(require_object(j));
    ClientConfig c;
    MQ_TRY(c.base_url, req_text(j, "base_url"));
    MQ_TRY(c.user_id, opt_i64(j, "user_id"));
    MQ_TRY(c.device_name, opt_text(j, "device_name"));
    MQ_TRY(c.relay_url, opt_text(j, "relay_url"));
    return c;
}

Result<ClientConfig> load_client_config(const fs::path& data_dir) {
    const fs::path path = data_dir / kClientConfigFile;
    struct stat st {};
    // Any failure of stat counts as no config yet and gives the defaults; a file that is there but
    // cannot be read is an error.
    if (::stat(path.c_str(), &st) != 0) return ClientConfig{};

    auto text = read_file(path);
    if (!text) return std::move(text).error().context("config lezen: " + path.string());
    if (!is_valid_utf8(*text)) return Error("geen geldige UTF-8-tekst").context("config lezen: " + path.string());

    auto parsed = parse_json(*text);
    if (!parsed) return std::move(parsed).error().context("config parsen");
    auto config = client_config_from_json(*parsed);
    if (!config) return std::move(config).error().context("config parsen");
    return config;
}

Status save_client_config(const ClientConfig& config, const fs::path& data_dir) {
    std::error_code ignored;  // the write below reports a folder that cannot be made
    fs::create_directories(data_dir, ignored);
    const fs::path path = data_dir / kClientConfigFile;
    return write_file_atomic(path, to_pretty(client_config_to_json(config)))
        .context("config schrijven: " + path.string());
}

bool is_device_paired(const fs::path& data_dir) {
    auto config = load_client_config(data_dir);
    // A load error counts as unpaired here; callers that need the reason must load the config
    // themselves.
    return config && !config->base_url.empty();
}

}  // namespace morquel
