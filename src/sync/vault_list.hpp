#pragma once
// What waits in the vault.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "lib/base/error.hpp"
#include "sync/pending_item.hpp"

namespace morquel {

// One item per recording whose manifest reads, oldest `started_at` first
// (byte order, stable). No vault folder yet: an empty list.
Result<std::vector<PendingItem>> list_vault_recordings(const std::filesystem::path& data_dir);

struct WaitingCounts {
    std::size_t total = 0;
    std::size_t blocked = 0;
};
// Never fails: an unreadable vault counts as empty.
WaitingCounts count_waiting_recordings(const std::filesystem::path& data_dir);

// The sub-folders of a folder in listing order; unreadable entries are skipped.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

}  // namespace morquel
