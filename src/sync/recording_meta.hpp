#pragma once
// What the preparation screen says about a recording, and the working folder's
// "meta.json" that crash recovery reads back.
#include <filesystem>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel {

struct RecordingMeta {
    std::string ctype = "vrij";
    std::optional<std::string> goal;
    std::optional<std::string> participants;
    bool consent = false;
    std::optional<std::string> title;
    // Absent means the system track is asked for; never written when absent.
    std::optional<bool> capture_system;

    bool operator==(const RecordingMeta&) const = default;
};

struct OpnameMeta {
    RecordingMeta meta;
    std::string started_at;  // decimal milliseconds since the Unix epoch

    bool operator==(const OpnameMeta&) const = default;
};

inline constexpr const char* kWorkingMetaName = "meta.json";
// The title of a recording whose meta data was lost (crash recovery, a rebuilt manifest).
inline constexpr const char* kRecoveredTitle = "Herstelde opname (na crash)";

Json recording_meta_to_json(const RecordingMeta& meta);
Result<RecordingMeta> recording_meta_from_json(const Json& j);

Json opname_meta_to_json(const OpnameMeta& meta);
Result<OpnameMeta> opname_meta_from_json(const Json& j);
// Strict parse of a whole document (compact or pretty).
Result<OpnameMeta> parse_opname_meta(std::string_view text);

// Writes "meta.json" (compact) into a working folder.
Status write_recording_meta(const std::filesystem::path& folder, const RecordingMeta& meta,
                            const std::string& started_at);

}  // namespace morquel
