#include "sync/vault_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "sync/manifest_rebuild.hpp"

namespace morquel {
namespace {

// The folders in `folder` (links to folders count), or the system's error.
Result<std::vector<std::filesystem::path>> folders_in(const std::filesystem::path& folder) {
    MQ_TRY(auto entries, list_folder(folder, Links::Follow));
    std::vector<std::filesystem::path> out;
    for (const auto& e : entries)
        if (e.is_dir) out.push_back(folder / e.name);
    return out;
}
// A recording whose manifest is damaged is not hidden for good: its manifest is
// made anew from its tracks. A stop or pass that holds the manifest lock just
// now leaves it to the next listing (a pass lists at its end).
bool rebuild_if_damaged(const std::filesystem::path& data_dir, const std::filesystem::path& folder) {
    std::unique_lock<std::mutex> g(manifest_lock(), std::try_to_lock);
    if (!g.owns_lock()) return false;
    auto rebuilt = rebuild_damaged_manifest(data_dir, folder);
    if (!rebuilt) {
        log::warn(log::source::kVault,
                  "vault: manifest in " + folder.string() + " niet opnieuw op te bouwen: " + rebuilt.error().full());
        return false;
    }
    return *rebuilt;
}
}  // namespace

Result<std::vector<PendingItem>> list_vault_recordings(const std::filesystem::path& data_dir) {
    auto vault = data_dir / "vault";
    struct stat st {};
    if (::stat(vault.c_str(), &st) != 0) return std::vector<PendingItem>{};
    MQ_TRY(auto folders, folders_in(vault).context("vault-map lezen"));
    std::vector<PendingItem> items;
    for (const auto& f : folders) {
        auto m = read_manifest(f);
        if (!m && rebuild_if_damaged(data_dir, f)) m = read_manifest(f);
        if (!m) {
            log::warn(log::source::kVault,
                      "vault: manifest onleesbaar in " + f.string() + " — overgeslagen: " + m.error().full());
            continue;
        }
        items.push_back(summarise_manifest(*m));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const PendingItem& a, const PendingItem& b) { return a.started_at < b.started_at; });
    return items;
}

WaitingCounts count_waiting_recordings(const std::filesystem::path& data_dir) {
    auto items = list_vault_recordings(data_dir);
    if (!items) return {};
    WaitingCounts c;
    c.total = items->size();
    for (const auto& i : *items)
        if (i.geblokkeerd) ++c.blocked;
    return c;
}

std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder) {
    auto folders = folders_in(folder);
    return folders ? std::move(*folders) : std::vector<std::filesystem::path>{};
}

}  // namespace morquel
