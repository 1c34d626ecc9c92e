#include "sync/whole_recording.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "sync/recording_id.hpp"
#include "sync/recovery.hpp"
#include "sync/vault_finish.hpp"

namespace morquel {
namespace {

bool has_planned_track(const Manifest& m) {
    return std::any_of(m.tracks.begin(), m.tracks.end(), [](const TrackEntry& t) { return t.gepland; });
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

Result<std::vector<std::string>> audio_outside_vault(const std::filesystem::path& working, const Manifest& manifest) {
    std::vector<std::string> out;
    auto listing = list_folder(working, Links::DontFollow);
    if (!listing) {
        struct stat st {};
        if (::lstat(working.c_str(), &st) != 0 && errno == ENOENT) return out;
        return std::move(listing).error().context("opnamemap lezen: " + working.string());
    }
    for (const auto& e : *listing) {
        if (e.is_dir || std::filesystem::path(e.name).extension() != ".wav") continue;
        const std::string track = e.name.substr(0, e.name.size() - 4);
        if (!is_plain_track_name(track)) continue;
        struct stat st {};
        if (::lstat((working / e.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) <= wav::kHeaderSize)
            continue;
        const bool stored = std::any_of(manifest.tracks.begin(), manifest.tracks.end(),
                                        [&](const TrackEntry& t) { return t.name == track && !t.gepland; });
        if (!stored) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Status gather_recording_audio(platform::Keychain& keychain, const std::filesystem::path& data_dir,
                              const std::filesystem::path& vault_folder) {
    // A manifest is only ever replaced whole, and one with nothing planned
    // is past any stop's completion: most recordings need no lock, so a pass
    // does not wait behind a long stop of another recording.
    MQ_TRY(auto seen, read_manifest(vault_folder));
    if (!seen.bezig && !has_planned_track(seen)) {
        if (seen.afgerond) return {};
        auto outside = audio_outside_vault(data_dir / "recordings" / seen.local_id, seen);
        if (outside && outside->empty()) return {};
    }

    std::lock_guard<std::mutex> g(manifest_lock());
    MQ_TRY(auto manifest, read_manifest(vault_folder));
    const auto working = data_dir / "recordings" / manifest.local_id;
    if (manifest.bezig || has_planned_track(manifest)) {
        MQ_TRY(manifest, complete_planned_tracks(keychain, vault_folder, working, std::move(manifest)));
    }
    // Completed on the Dorv: nothing can join that conversation any more.
    if (manifest.afgerond) return {};
    MQ_TRY(auto outside, audio_outside_vault(working, manifest));
    if (outside.empty()) return {};
    // The same step that takes up a working folder left behind, here into
    // this recording's own manifest, which it finds in the vault.
    MQ_TRY(auto restored, recover_left_recording(data_dir, keychain, manifest.local_id));
    if (restored)
        log::info(log::source::kSync,
                  "achtergebleven geluid van opname " + manifest.local_id + " hoort nu bij die opname in de kluis");
    MQ_TRY(manifest, read_manifest(vault_folder));
    MQ_TRY(outside, audio_outside_vault(working, manifest));
    if (!outside.empty())
        return Error("er staat nog geluid van deze opname buiten de kluis, in " + working.string() + ": " +
                     joined(outside));
    return {};
}

}  // namespace morquel
