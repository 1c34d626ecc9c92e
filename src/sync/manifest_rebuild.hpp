#pragma once
// A vault folder whose manifest is damaged or gone while its tracks are still
// there: every listing and pass would pass it over, and its audio would stay
// unseen and unsent for good.
#include <filesystem>

#include "lib/base/error.hpp"

namespace morquel {

// Makes the folder's manifest anew from its track files, as crash recovery
// makes one for a recording without readable meta data (the placeholder meta,
// `started_at` = the id), and keeps the damaged file beside it under a name of
// its own ("manifest.json.beschadigd", then ".2", ...). Answers whether it
// rebuilt: not when a manifest reads, when the folder holds no track file, or
// while a working folder of the same id waits for crash recovery. A manifest
// that cannot be read for another reason than its content (a read error) is
// left alone: its content may be sound. The caller holds the manifest lock.
Result<bool> rebuild_damaged_manifest(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// Renames a damaged "manifest.json" aside without ever overwriting an earlier
// one; nothing to do when there is none. Answers the new name, if any.
Result<std::filesystem::path> set_aside_damaged_manifest(const std::filesystem::path& folder);

}  // namespace morquel
