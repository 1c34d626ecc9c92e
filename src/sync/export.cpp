#include "sync/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "lib/base/files.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {
namespace fs = std::filesystem;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

Status make_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return os_error(errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    // An export folder made earlier (or by hand) is made private too.
    if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) return os_error(errno);
    return {};
}
}  // namespace

Result<std::string> export_recording_wav(platform::Keychain& keychain, const fs::path& data_dir,
                                         const fs::path& downloads, std::string_view id) {
    MQ_TRY(auto checked, check_recording_id(id));
    auto vault_folder = data_dir / "vault" / checked;
    MQ_TRY(auto manifest, read_manifest(vault_folder));
    // The manifest's id passed the same check when it was read.
    auto folder = downloads / ("Morquel-opname-" + manifest.local_id);
    if (auto s = make_private_folder(folder); !s)
        return std::move(s).error().context("exportmap maken: " + folder.string());

    int written = 0;
    for (const auto& track : manifest.tracks) {
        auto source = vault_folder / track.file;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) continue;
        auto target = folder / (track.name + ".wav");
        // Streamed through the temporary file: unless the whole track
        // authenticates, its plaintext never takes the target's name.
        std::optional<Error> decrypt_error;
        auto s = write_file_atomic_with(target, kFileMode, [&](int fd) -> Status {
            WriteBehind out(fd);
            bool write_failed = false;
            auto d = decrypt_vault_file_into(keychain, source, [&](std::string_view bytes) -> Status {
                auto w = out.write(bytes);
                write_failed = !w.ok();
                return w;
            });
            if (!d && !write_failed) decrypt_error = d.error();
            return d;
        });
        if (decrypt_error) return std::move(*decrypt_error).context("spoor " + track.name + " ontsleutelen");
        if (!s) return std::move(s).error().context("export schrijven: " + target.string());
        ++written;
    }
    if (written == 0) {
        ::rmdir(folder.c_str());
        return Error("er staat geen spoor meer in de vault om te exporteren");
    }
    return folder.string();
}

}  // namespace morquel
