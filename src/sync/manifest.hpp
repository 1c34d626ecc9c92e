#pragma once
// "manifest.json": the one description of a finished recording in its vault folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "sync/recording_meta.hpp"

namespace morquel {

struct TrackEntry {
    std::string name;  // "mic", "system"
    std::string file;  // name + ".wav.age"
    bool uploaded = false;
    bool gepland = false;  // still to be encrypted from the working folder
    // The vault file is damaged: only its first bytes are sound, this many,
    // cut at a whole audio frame (0: nothing usable). What goes to the Dorv;
    // the file itself stays as it is. Absent for a sound track (and then not
    // written).
    std::optional<std::uint64_t> bewaard_bytes;

    bool operator==(const TrackEntry&) const = default;
};

struct Manifest {
    std::string local_id;
    RecordingMeta meta;
    double duration_sec = 0.0;
    std::string started_at;
    std::vector<TrackEntry> tracks;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::string> geblokkeerd;
    bool bezig = false;
    std::vector<std::string> overgeslagen_sporen;
    bool afgerond = false;
    std::optional<std::string> dorv_fingerprint;
    bool wacht_op_bevestiging = false;
    std::optional<std::int64_t> resample_cid;

    bool operator==(const Manifest&) const = default;
};

inline constexpr const char* kManifestName = "manifest.json";

Json track_entry_to_json(const TrackEntry& t);
// Refuses names that are not plain and a file other than name + ".wav.age":
// both become paths inside the vault folder.
Result<TrackEntry> track_entry_from_json(const Json& j);

Json manifest_to_json(const Manifest& m);
// Refuses a `local_id` that is not a valid, already trimmed recording id.
Result<Manifest> manifest_from_json(const Json& j);
Result<Manifest> parse_manifest(std::string_view text);
std::string manifest_to_text(const Manifest& m);  // pretty form

// The manifest of a vault folder; falls back to a complete "manifest.json.tmp"
// (with a warning in the log) when the manifest itself is missing or broken.
Result<Manifest> read_manifest(const std::filesystem::path& folder);
Status write_manifest(const std::filesystem::path& folder, const Manifest& manifest);

// Orders whoever completes a recording's tracks into the vault (the stop and
// the sync pass's finishing of unfinished recordings). Guards no memory.
std::mutex& manifest_lock();

}  // namespace morquel
