#include "sync/vault_list.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/log.hpp"

namespace morquel {
namespace {
constexpr const char* kSrc = "morquel_client::vault";

bool entry_is_folder(const std::filesystem::path& folder, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
    struct stat st{};
    return ::stat((folder / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders in `folder`, or the system's error.
Result<std::vector<std::filesystem::path>> folders_in(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return os_error(errno);
    std::vector<std::filesystem::path> out;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err) return os_error(err);
            return out;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (entry_is_folder(folder, e)) out.push_back(folder / e->d_name);
    }
}
}  // namespace

Result<std::vector<PendingItem>> list_vault_recordings(const std::filesystem::path& data_dir) {
    auto vault = data_dir / "vault";
    struct stat st{};
    if (::stat(vault.c_str(), &st) != 0) return std::vector<PendingItem>{};
    MQ_TRY(auto folders, folders_in(vault).context("vault-map lezen"));
    std::vector<PendingItem> items;
    for (const auto& f : folders) {
        auto m = read_manifest(f);
        if (!m) {
            log::warn(kSrc, "vault: manifest onleesbaar in " + f.string() + " — overgeslagen: " +
                                m.error().full());
            continue;
        }
        items.push_back(summarise_manifest(*m));
    }
    std::stable_sort(items.begin(), items.end(), [](const PendingItem& a, const PendingItem& b) {
        return a.started_at < b.started_at;
    });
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
    std::vector<std::filesystem::path> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (entry_is_folder(folder, e)) out.push_back(folder / e->d_name);
    }
    ::closedir(dir);
    return out;
}

}  // namespace morquel
