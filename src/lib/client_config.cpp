/*
 * Answers from config.json alone: an unreadable file, bad JSON or a base_url that is missing, not
 * text or empty all count as unpaired.
 */
#include "lib/client_config.hpp"

#include "lib/files.hpp"
#include "lib/json.hpp"

namespace morquel {

bool is_paired(const std::filesystem::path& data_dir) {
    auto text = read_file(data_dir / "config.json");
    if (!text) return false;
    auto j = parse_json(*text);
    if (!j) return false;
    auto base = req_text(*j, "base_url");
    return base && !base->empty();
}

}  // namespace morquel
