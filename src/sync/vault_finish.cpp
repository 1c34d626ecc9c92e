/*
 * Takes a recording's tracks from planned to encrypted, with the manifest as the record of
 * progress. finish_unfinished_recording holds the manifest lock, reads the manifest and passes it
 * to complete_planned_tracks, which looks at the disk to decide whether a planned track is already
 * encrypted, still to do or gone. The manifest is written after each such track and again when
 * bezig clears, so a rerun skips what is done.
 */
#include "sync/vault_finish.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/utf8.hpp"
#include "sync/checkpoint.hpp"
#include "sync/recording_meta.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

// Follows symbolic links. Any stat failure counts as absent, so a caller that must tell "gone"
// from "unreadable" needs its own stat.
bool plain_file_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The checkpoint is reached only once the manifest write has succeeded.
Status write_step(const std::filesystem::path& vault_folder, const Manifest& m) {
    MQ_CHECK(write_manifest(vault_folder, m));
    store_checkpoint("finish:manifest");
    return {};
}
}  // namespace

// Strips one ending at most: mix.wav.age gives mix.wav, a.age.age gives a.age, and mix.wav comes
// back unchanged.
std::string plain_source_name(const std::string& vault_file) {
    constexpr std::string_view ext = ".age";
    if (vault_file.size() >= ext.size() && vault_file.compare(vault_file.size() - ext.size(), ext.size(), ext) == 0)
        return vault_file.substr(0, vault_file.size() - ext.size());
    return vault_file;
}

Result<Manifest> complete_planned_tracks(platform::Keychain& keychain, const std::filesystem::path& vault_folder,
                                         const std::filesystem::path& working_folder, Manifest manifest) {
    if (manifest.tracks.empty()) return Error(kNoTracksLeftText);
    // i moves on only when the track stays. With A, B, C and B gone, the erase at 1 shifts C into
    // 1, and the next round looks at C.
    for (std::size_t i = 0; i < manifest.tracks.size();) {
        auto& track = manifest.tracks[i];
        if (!track.gepland) {
            ++i;
            continue;
        }
        auto target = vault_folder / track.file;
        auto source_name = plain_source_name(track.file);
        auto source = working_folder / source_name;

        // A file under its final name is complete, since place_vault_file renames only after
        // flushing the contents.
        if (plain_file_exists(target)) {
            // An earlier attempt encrypted it and stopped before the source went.
            if (plain_file_exists(source)) {
                // The earlier attempt may have stopped between the rename and the folder flush.
                // Removing the source before this flush could lose both copies in a power cut.
                if (auto s = sync_folder(vault_folder); !s)
                    return std::move(s).error().context("vault-map naar schijf: " + vault_folder.string());
                if (auto s = remove_file_if_exists(source); !s)
                    return std::move(s).error().context("platte bron wissen: " + source.string());
                store_checkpoint("finish:source-removed");
            }
            // Also reached when the source was already gone and only the manifest write was
            // missed.
            track.gepland = false;
            MQ_CHECK(write_step(vault_folder, manifest));
            ++i;
            continue;
        }

        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            int e = errno;
            // Only a source that truly does not exist is gone; anything else
            // (no access, an I/O error) keeps the track planned for next time.
            if (e != ENOENT) return os_error(e).context("platte bron controleren: " + source.string());
            log::warn(log::source::kVault,
                      "gepland spoor " + track.name + " is nergens meer te vinden; het gaat uit het manifest");
            // The warning comes before this because track refers into the vector, and after the
            // erase it no longer names the lost track.
            manifest.tracks.erase(manifest.tracks.begin() + static_cast<std::ptrdiff_t>(i));
            MQ_CHECK(write_step(vault_folder, manifest));
            continue;
        }

        // On failure gepland is still set, on disk too, so the next pass tries this track again.
        if (auto s = vault_store_file(keychain, source, target); !s)
            return std::move(s).error().context("spoor versleutelen: " + source_name);
        track.gepland = false;
        MQ_CHECK(write_step(vault_folder, manifest));
        ++i;
    }
    // The loop may have erased the last track. Returning here leaves bezig set and the working
    // folder alone.
    if (manifest.tracks.empty()) return Error(kNoTracksLeftText);
    // Runs before bezig clears: after an interruption in between, the next pass skips the finished
    // tracks and cleans again.
    clean_working_folder(working_folder);
    manifest.bezig = false;
    MQ_CHECK(write_step(vault_folder, manifest));
    return manifest;
}

void clean_working_folder(const std::filesystem::path& working_folder) {
    if (DIR* dir = ::opendir(working_folder.c_str())) {
        bool only_meta = true;
        bool any = false;
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(dir);
            if (!e) break;
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            any = true;
            // One other entry, such as a leftover track, keeps the meta files too, so they stay
            // together for recovery.
            if (!is_valid_utf8(name) || (name != "meta.json" && name != "meta.json.tmp")) only_meta = false;
        }
        ::closedir(dir);
        if (only_meta && any) {
            (void)remove_file_if_exists(working_folder / "meta.json");
            (void)remove_file_if_exists(working_folder / "meta.json.tmp");
            store_checkpoint("clean:meta-removed");
        }
    }
    // rmdir removes only an empty folder, so a track that appeared after the listing still holds
    // it back.
    if (::rmdir(working_folder.c_str()) != 0) {
        if (errno == ENOENT) return;  // nothing left to tidy
        log::warn(log::source::kVault, "opnamemap niet opgeruimd — er staan nog niet-versleutelde sporen in (" +
                                           os_error_text(errno) + "); ze blijven bewaard voor crash-herstel");
        return;
    }
    (void)sync_folder(working_folder.parent_path());
}

Status finish_unfinished_recording(platform::Keychain& keychain, const std::filesystem::path& vault_folder,
                                   const std::filesystem::path& working_folder) {
    // Held until return, through all the encrypting. complete_planned_tracks does not lock for
    // itself; a std::mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> g(manifest_lock());
    MQ_TRY(auto manifest, read_manifest(vault_folder));
    // A finished recording returns success with nothing written, so calling this again changes
    // nothing.
    if (!manifest.bezig) return {};
    MQ_TRY(auto done, complete_planned_tracks(keychain, vault_folder, working_folder, std::move(manifest)));
    (void)done;
    return {};
}

}  // namespace morquel
