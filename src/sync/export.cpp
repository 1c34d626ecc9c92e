/*
 * Decrypts a recording's tracks from the vault into a private folder, one WAV per track. The id is
 * checked before it becomes part of a path; the manifest then names the tracks and their files. A
 * track with bewaard_bytes goes through write_kept_beginning, which cuts it and corrects its
 * header, and other tracks must decrypt whole. The first failing track ends the export.
 */
#include "sync/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "lib/base/files.hpp"
#include "sync/kept_beginning.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {
namespace fs = std::filesystem;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// More than any header the recorder writes.
constexpr std::size_t kHeaderBytes = 4096;

Status make_private_folder(const fs::path& folder) {
    std::error_code ec;
    // This error is not read: if the parent is still missing, mkdir below fails and reports it.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return os_error(errno);
    struct stat st {};
    // EEXIST may also stand for a plain file, so the kind is checked. The mode is read back too,
    // as the umask can take bits from the one given to mkdir.
    if (::stat(folder.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    // An export folder made earlier (or by hand) is made private too.
    if ((st.st_mode & 07777) != kFolderMode && ::chmod(folder.c_str(), kFolderMode) != 0) return os_error(errno);
    return {};
}
// A damaged track's sound beginning, as it went to the Dorv: its first `keep`
// bytes, the header giving their length.
Status write_kept_beginning(platform::Keychain& keychain, const fs::path& source, std::uint64_t keep, int fd) {
    WriteBehind out(fd);
    std::string head;
    std::uint64_t given = 0;
    bool reached = false;
    bool head_written = false;
    auto put = [&](std::string_view bytes) -> Status {
        bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), keep - given)));
        given += bytes.size();
        if (!head_written) {
            const std::size_t n = std::min(bytes.size(), kHeaderBytes - head.size());
            head.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            // The header is held back until its sizes can be corrected, before anything is
            // written. With keep = 10000 and pieces of 3000 bytes, the first only fills `head`;
            // the second completes its 4096 bytes, and the other 1904 follow; the fourth is
            // clipped to 1000. A track shorter than 4096 bytes is flushed once `given` equals
            // `keep`.
            if (head.size() < kHeaderBytes && given < keep) return {};
            write_cut_sizes(head, keep);
            MQ_CHECK(out.write(head));
            head_written = true;
        }
        if (!bytes.empty()) MQ_CHECK(out.write(bytes));
        reached = given == keep;
        return {};
    };
    auto intact = decrypt_intact_vault_file_into(keychain, source, put);
    if (!intact) return std::move(intact).error();
    // Fewer than `keep` bytes still decrypt, so the header would promise more than the file holds.
    if (!reached) return Error("het bewaarde begin van het spoor is niet meer heel");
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
        // A track whose vault file is gone is skipped, not an error.
        if (::stat(source.c_str(), &st) != 0) continue;
        auto target = folder / (track.name + ".wav");
        if (track.bewaard_bytes) {
            if (*track.bewaard_bytes == 0) continue;  // nothing of it is sound
            auto s = write_file_atomic_with(target, kFileMode, [&](int fd) -> Status {
                return write_kept_beginning(keychain, source, *track.bewaard_bytes, fd);
            });
            if (!s) return std::move(s).error().context("spoor " + track.name + " exporteren");
            ++written;
            continue;
        }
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
            // A failed write also comes back through the decryption. Only a failure of the
            // decryption itself is stored, so that the message below names the right cause.
            if (!d && !write_failed) decrypt_error = d.error();
            return d;
        });
        if (decrypt_error) return std::move(*decrypt_error).context("spoor " + track.name + " ontsleutelen");
        if (!s) return std::move(s).error().context("export schrijven: " + target.string());
        ++written;
    }
    // rmdir removes only an empty folder, so files from an earlier export stay.
    if (written == 0) {
        ::rmdir(folder.c_str());
        return Error("er staat geen spoor meer in de vault om te exporteren");
    }
    return folder.string();
}

}  // namespace morquel
