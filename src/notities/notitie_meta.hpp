#pragma once
// "meta.json" of a recording's notes folder: the revisions of the encrypted
// notes text and what the Dorv has confirmed of them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel {

struct NotitieMeta {
    std::string local_id;
    std::uint64_t revisie = 0;
    std::uint64_t bevestigd = 0;
    std::uint64_t server_revisie = 0;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::string> dorv_fingerprint;
    std::string updated_at;
    bool conflict = false;

    // Offered to the Dorv: a save it has not confirmed, and no conflict.
    bool pending() const { return bevestigd < revisie && !conflict; }
    bool operator==(const NotitieMeta&) const = default;
};

Json notitie_meta_to_json(const NotitieMeta& m);
Result<NotitieMeta> notitie_meta_from_json(const Json& j);

Result<NotitieMeta> parse_notes_meta(const std::filesystem::path& folder);
Status write_notes_meta(const std::filesystem::path& folder, const NotitieMeta& meta);

}  // namespace morquel
