#include "sync/recovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/utf8.hpp"
#include "lib/connection/server_cert.hpp"
#include "sync/checkpoint.hpp"
#include "sync/manifest.hpp"
#include "sync/manifest_rebuild.hpp"
#include "sync/recording_id.hpp"
#include "sync/recording_meta.hpp"
#include "sync/vault.hpp"
#include "sync/vault_finish.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {

namespace fs = std::filesystem;

using Entry = FolderEntry;

Result<std::vector<Entry>> list_entries(const fs::path& folder) { return list_folder(folder, Links::DontFollow); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file whose extension is exactly "wav" (lower case).
bool is_wav_name(const std::string& name) { return fs::path(name).extension() == ".wav"; }

struct Restorable {
    std::string file;  // "mic.wav"
};

struct Scan {
    std::vector<Restorable> tracks;
    double duration_sec = 0.0;
    bool unrestorable_audio = false;
    bool live = false;
};

struct Skipped {};  // the folder belongs to a live recording

// Whether any WAV file in the folder is held by a running writer.
bool folder_is_live(const fs::path& folder, const std::vector<Entry>& entries) {
    for (const auto& e : entries)
        if (!e.is_dir && is_wav_name(e.name) && wav::wav_file_in_use(folder / e.name)) return true;
    return false;
}

Scan scan_tracks(const fs::path& folder, const std::vector<Entry>& entries) {
    Scan scan;
    for (const auto& e : entries) {
        if (e.is_dir || !is_wav_name(e.name)) continue;
        // Only a plain track name can go into a manifest that reads back (a
        // copy such as "mic (kopie).wav" could not); such a file is not even
        // repaired, and its folder never goes while it is there.
        if (!is_plain_track_name(e.name.substr(0, e.name.size() - 4))) {
            log::warn(log::source::kRecovery, "onverwachte spoor-bestandsnaam bij herstel: " + e.name +
                                                  "; het bestand blijft onaangeroerd in de opnamemap staan");
            scan.unrestorable_audio = true;
            continue;
        }
        auto path = folder / e.name;
        auto repaired = wav::repair_wav_header(path);
        store_checkpoint("recovery:repaired");
        if (!repaired) {
            if (repaired.error().is<wav::WavInUse>()) {
                scan.live = true;
                return scan;
            }
            log::warn(log::source::kRecovery, "spoor " + e.name + " niet te herstellen: " + repaired.error().full());
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > wav::kHeaderSize)
                scan.unrestorable_audio = true;
            continue;
        }
        if (repaired->has_audio) {
            scan.tracks.push_back({e.name});
            scan.duration_sec = std::max(scan.duration_sec, repaired->duration_sec);
            continue;
        }
        if (repaired->file_len <= wav::kHeaderSize) {
            log::warn(log::source::kRecovery, "spoor " + e.name + " bevat geen audio; overgeslagen");
            continue;
        }
        // Bytes behind a header that gives no usable format (or not one whole
        // frame) may well be audio: they stay, and so does the folder.
        const auto& f = repaired->fields;
        const std::string why = repaired->usable_format
                                    ? "minder dan één volledig audioframe achter de header"
                                    : "de WAV-header geeft geen bruikbaar formaat (samplefrequentie " +
                                          std::to_string(f.sample_rate) + " Hz, " + std::to_string(f.bits_per_sample) +
                                          " bits per sample)";
        log::warn(log::source::kRecovery, "spoor " + e.name + " niet te herstellen: " + why + "; het bestand (" +
                                              std::to_string(repaired->file_len) +
                                              " bytes) blijft bewaard in de opnamemap");
        scan.unrestorable_audio = true;
    }
    return scan;
}

// Writes a manifest only when it reads back: one that `read_manifest` refuses
// would hide the recording's audio in the vault from every list and upload.
Status write_readable_manifest(const fs::path& vault_folder, const Manifest& m) {
    if (auto back = parse_manifest(manifest_to_text(m)); !back)
        return std::move(back).error().context("hersteld manifest zou niet terug te lezen zijn; niet geschreven");
    return write_manifest(vault_folder, m);
}

// A recording whose manifest exists. Answers whether anything was restored
// (a track appended or a completion run), which is what counts as restored.
Result<bool> recover_with_manifest(platform::Keychain& keychain, const fs::path& vault_folder, const fs::path& working,
                                   const Scan& scan, Manifest manifest) {
    int appended = 0;
    for (const auto& t : scan.tracks) {
        if (!ends_with(t.file, ".wav")) {
            log::warn(log::source::kRecovery, "onverwachte spoor-bestandsnaam bij herstel: " + t.file);
            continue;
        }
        std::string name = t.file.substr(0, t.file.size() - 4);
        auto it = std::find_if(manifest.tracks.begin(), manifest.tracks.end(),
                               [&](const TrackEntry& e) { return e.name == name; });
        if (it != manifest.tracks.end()) {
            if (!it->gepland)
                log::warn(log::source::kRecovery,
                          "spoor " + name +
                              " staat al in de vault; platte kopie blijft staan in de opnamemap en "
                              "wordt niet overschreven");
            continue;
        }
        // Planned first, as the stop plans its tracks: a vault file that no
        // manifest names would be found by nothing (list, upload, export).
        manifest.tracks.push_back({name, t.file + ".age", false, true});
        ++appended;
    }
    if (appended > 0) {
        manifest.bezig = true;
        MQ_CHECK(write_readable_manifest(vault_folder, manifest));
        store_checkpoint("recovery:manifest");
        log::info(log::source::kRecovery,
                  std::to_string(appended) + " hersteld spoor/sporen toegevoegd aan bestaande opname");
    }
    if (manifest.bezig) {
        MQ_TRY(auto done, complete_planned_tracks(keychain, vault_folder, working, std::move(manifest)));
        (void)done;
        return true;
    }
    clean_working_folder(working);
    return appended > 0;
}

// A recording without a readable manifest. Answers whether it was restored.
Result<bool> recover_without_manifest(platform::Keychain& keychain, const fs::path& data_dir, const std::string& id,
                                      const fs::path& vault_folder, const fs::path& working, const Scan& scan) {
    std::vector<std::string> vault_files;
    if (auto listing = list_entries(vault_folder)) {
        for (const auto& e : *listing)
            if (!e.is_dir && is_valid_utf8(e.name) && ends_with(e.name, ".wav.age") &&
                is_plain_track_name(e.name.substr(0, e.name.size() - 8)))
                vault_files.push_back(e.name);
    }
    std::sort(vault_files.begin(), vault_files.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.size() - 8) < b.substr(0, b.size() - 8);
    });

    // A vault file beside its plain source may be half made: keep it only when
    // it decrypts whole.
    auto has_plain = [&](const std::string& vault_name) {
        return std::any_of(scan.tracks.begin(), scan.tracks.end(),
                           [&](const Restorable& r) { return r.file + ".age" == vault_name; });
    };
    std::vector<std::string> kept;
    for (const auto& v : vault_files) {
        if (has_plain(v)) {
            // Read through without keeping any of it.
            auto whole =
                decrypt_vault_file_into(keychain, vault_folder / v, [](std::string_view) -> Status { return {}; });
            if (!whole) {
                log::warn(log::source::kRecovery, "half versleuteld spoor " + v.substr(0, v.size() - 8) +
                                                      " weggegooid; de platte bron wordt opnieuw versleuteld");
                (void)remove_file_if_exists(vault_folder / v);
                continue;
            }
        }
        kept.push_back(v);
    }

    if (scan.tracks.empty() && kept.empty()) {
        if (scan.unrestorable_audio)
            return Error("er staat audio in de opnamemap die niet te herstellen is; de map blijft staan");
        (void)remove_folder_recursive(working, kWorkingMetaName);
        return false;
    }

    RecordingMeta meta;
    std::string started_at = id;
    auto meta_text = read_file(working / kWorkingMetaName);
    auto opname = meta_text ? parse_opname_meta(*meta_text) : Result<OpnameMeta>(Error("geen meta"));
    if (opname) {
        meta = opname->meta;
        if (!opname->started_at.empty()) started_at = opname->started_at;
    } else {
        meta.title = kRecoveredTitle;
    }

    Manifest m;
    m.local_id = id;
    m.meta = std::move(meta);
    m.duration_sec = scan.duration_sec;
    m.started_at = started_at;
    for (const auto& v : kept) m.tracks.push_back({v.substr(0, v.size() - 8), v, false, false});
    for (const auto& t : scan.tracks) {
        auto vault_name = t.file + ".age";
        if (std::find(kept.begin(), kept.end(), vault_name) != kept.end()) continue;
        m.tracks.push_back({t.file.substr(0, t.file.size() - 4), vault_name, false, true});
    }
    m.bezig = true;
    m.dorv_fingerprint = read_server_fingerprint(data_dir);

    if (auto made = make_owner_only_folder(vault_folder); !made)
        return std::move(made).error().context("vault-map maken: " + vault_folder.string());
    (void)sync_folder(vault_folder.parent_path());
    // A damaged manifest is not overwritten: what it still says may be wanted.
    if (auto aside = set_aside_damaged_manifest(vault_folder); !aside) return std::move(aside).error();
    MQ_CHECK(write_readable_manifest(vault_folder, m));
    store_checkpoint("recovery:manifest");
    MQ_TRY(auto done, complete_planned_tracks(keychain, vault_folder, working, std::move(m)));
    (void)done;
    return true;
}

// One working folder. Answers whether it counts as restored.
Result<bool> recover_one(platform::Keychain& keychain, const fs::path& data_dir, const std::string& id) {
    if (!is_valid_utf8(id)) return Error("ongeldige opnamemapnaam");
    // The id becomes a path in the vault: a name that is not a plain id could
    // point anywhere there.
    if (!is_plain_track_name(id)) return Error("ongeldige opnamemapnaam");
    auto working = data_dir / "recordings" / id;
    auto vault_folder = data_dir / "vault" / id;
    MQ_TRY(auto entries, list_entries(working).context("opnamemap lezen"));
    if (folder_is_live(working, entries)) return Error::of_kind("lopende opname", wav::WavInUse{});
    auto scan = scan_tracks(working, entries);
    if (scan.live) return Error::of_kind("lopende opname", wav::WavInUse{});
    if (auto manifest = read_manifest(vault_folder))
        return recover_with_manifest(keychain, vault_folder, working, scan, std::move(*manifest));
    return recover_without_manifest(keychain, data_dir, id, vault_folder, working, scan);
}

}  // namespace

Result<bool> recover_left_recording(const fs::path& data_dir, platform::Keychain& keychain, const std::string& id) {
    return recover_one(keychain, data_dir, id);
}

Result<std::vector<std::string>> recover_crashed_recordings(const fs::path& data_dir, platform::Keychain& keychain) {
    std::vector<std::string> restored;
    auto recordings = data_dir / "recordings";

    auto listing = list_entries(recordings);
    if (!listing) {
        struct stat st {};
        if (::stat(recordings.c_str(), &st) == 0) return std::move(listing).error().context("recordings-map lezen");
    } else {
        for (const auto& e : *listing) {
            if (!e.is_dir) continue;
            auto r = recover_one(keychain, data_dir, e.name);
            if (!r) {
                if (r.error().is<wav::WavInUse>()) {
                    log::info(log::source::kRecovery, "opnamemap " + (recordings / e.name).string() +
                                                          " hoort bij een lopende opname; niet aangeraakt");
                    continue;
                }
                log::warn(log::source::kRecovery,
                          "crash-herstel van " + (recordings / e.name).string() + " overgeslagen: " + r.error().full());
                continue;
            }
            if (*r) restored.push_back(e.name);
        }
    }

    for (const auto& folder : list_subfolders(data_dir / "vault")) {
        auto manifest = read_manifest(folder);
        if (!manifest || !manifest->bezig) continue;
        const std::string id = manifest->local_id;
        if (std::find(restored.begin(), restored.end(), id) != restored.end()) continue;
        auto working = recordings / id;
        if (auto entries = list_entries(working); entries && folder_is_live(working, *entries)) continue;
        auto done = complete_planned_tracks(keychain, folder, working, std::move(*manifest));
        if (!done) {
            log::warn(log::source::kRecovery,
                      "onaffe opname in " + folder.string() + " niet afgemaakt: " + done.error().full());
            continue;
        }
        restored.push_back(id);
    }
    return restored;
}

}  // namespace morquel
