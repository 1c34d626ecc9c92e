#include "sync/upload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "audio/upload_resample.hpp"
#include "audio/wav.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "notities/notes_store.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/manifest.hpp"
#include "sync/pending_item.hpp"
#include "sync/sync_errors.hpp"
#include "sync/track_send.hpp"

namespace morquel {
namespace {

bool has_track_named_otherwise(const Manifest& m, const std::string& name) {
    for (const auto& t : m.tracks)
        if (t.name != name) return true;
    for (const auto& s : m.overgeslagen_sporen)
        if (s != name) return true;
    return false;
}

bool is_skipped(const Manifest& m, const std::string& name) {
    return std::find(m.overgeslagen_sporen.begin(), m.overgeslagen_sporen.end(), name) != m.overgeslagen_sporen.end();
}

void warn_not_resampled(const std::string& track, const Error& e) {
    log::warn(log::source::kSync, "spoor " + track + " niet omlaag te resamplen: " + e.full());
}

// A track goes whole to the old path when it is to be converted first, or when
// its header may reach past its first bytes. Anything else (also what is no
// WAV at all, which the whole track would not make one) goes piece by piece.
WantsWhole wants_whole(const std::string& track) {
    return [track](std::string_view head, bool head_is_all) {
        auto info = wav::parse_wav(head);
        if (info) return audio::needs_upload_downsample(*info);
        if (head_is_all || head.substr(0, 4) == "RIFF") return true;
        warn_not_resampled(track, std::move(info).error().context("WAV lezen"));
        return false;
    };
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

bool unusable(const TrackEntry& t) { return t.bewaard_bytes && *t.bewaard_bytes == 0; }
bool damaged(const Manifest& m) {
    return std::any_of(m.tracks.begin(), m.tracks.end(),
                       [](const TrackEntry& t) { return t.bewaard_bytes.has_value(); });
}

std::string minutes_seconds(double sec) {
    const auto s = static_cast<long long>(sec);
    return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
}

constexpr const char* kDamagedKept = "het beschadigde bestand blijft op dit apparaat tot je de opname verwijdert";

// What the row of a recording with a damaged track says once the Dorv has
// what could be kept.
std::string damage_text(const Manifest& m) {
    std::vector<std::string> parts;
    for (const auto& t : m.tracks) {
        if (!t.bewaard_bytes) continue;
        if (*t.bewaard_bytes == 0)
            parts.push_back("spoor '" + t.name + "' was beschadigd en is niet verstuurd");
        else
            parts.push_back("van spoor '" + t.name + "' is alleen het begin verstuurd (de eerste " +
                            minutes_seconds(kept_seconds(*t.bewaard_bytes)) + "); de rest was beschadigd");
    }
    return "het verslag is gemaakt zonder wat beschadigd was: " + join(parts, "; ") + ". " + kDamagedKept;
}

// Nothing of any track can go: no conversation is made for it.
std::string nothing_usable_text(const Manifest& m) {
    std::vector<std::string> names;
    for (const auto& t : m.tracks)
        if (unusable(t)) names.push_back("'" + t.name + "'");
    return "de opname is beschadigd: van spoor " + join(names, ", ") +
           " is geen bruikbaar geluid over, dus er is niets naar de Dorv verstuurd; " + kDamagedKept;
}

// The length the completion gives: what went up of the longest track.
double sent_duration(const Manifest& m) {
    double longest = 0.0;
    for (const auto& t : m.tracks) {
        if (!t.bewaard_bytes) return m.duration_sec;  // a whole track went
        longest = std::max(longest, kept_seconds(*t.bewaard_bytes));
    }
    return std::min(m.duration_sec, longest);
}

}  // namespace

Status upload_recording(const std::filesystem::path& folder, ServerLink& link, const SyncEnv& env) {
    MQ_TRY(Manifest m, read_manifest(folder));

    if (m.afgerond && m.overgeslagen_sporen.empty() && !damaged(m))
        return remove_folder_recursive(folder, kManifestName).context("vault-kopie wissen: " + folder.string());

    if (m.dorv_fingerprint && *m.dorv_fingerprint != link.fingerprint) {
        m.wacht_op_bevestiging = true;
        m.geblokkeerd = kOtherDorvReason;
        MQ_CHECK(write_manifest(folder, m));
        return sync_error(AndereDorv{});
    }
    if (!m.dorv_fingerprint) {
        m.dorv_fingerprint = link.fingerprint;
        MQ_CHECK(write_manifest(folder, m));
    }

    bool created_here = false;
    if (!m.conversation_id) {
        for (const auto& t : m.tracks) {
            if (t.uploaded) continue;
            struct stat st {};
            if (::stat((folder / t.file).c_str(), &st) != 0)
                return os_error(errno).context("spoor ontbreekt in de vault: " + t.file);
            if (st.st_size == 0) return Error("spoor " + t.file + " is leeg — niet te versturen");
        }
        // A track damaged from its first bytes would make a conversation of
        // nothing: it stays behind, and a recording of only such tracks is not
        // offered again until the user asks.
        for (auto& t : m.tracks) {
            if (t.uploaded || t.bewaard_bytes) continue;
            MQ_TRY(bool bad, track_unusable(*env.keychain, folder / t.file));
            if (!bad) continue;
            log::warn(log::source::kSync, "spoor " + t.name + " van opname " + m.local_id +
                                              " is vanaf het begin beschadigd; het wordt niet verstuurd");
            t.bewaard_bytes = 0;
            MQ_CHECK(write_manifest(folder, m));
        }
        if (std::all_of(m.tracks.begin(), m.tracks.end(), [&](const TrackEntry& t) { return unusable(t); })) {
            m.geblokkeerd = nothing_usable_text(m);
            MQ_CHECK(write_manifest(folder, m));
            return Error(*m.geblokkeerd);
        }
        MQ_TRY(auto cid, create_conversation(link, create_body_from_meta(m.meta)));
        m.conversation_id = cid;
        MQ_CHECK(write_manifest(folder, m));
        created_here = true;
    }
    const std::int64_t cid = *m.conversation_id;

    const auto data_dir = folder.parent_path().parent_path();
    if (auto bound = bind_notes_to_conversation(data_dir, m.local_id, cid, link.fingerprint); !bound)
        log::warn(log::source::kSync,
                  "notities niet aan gesprek " + std::to_string(cid) + " gekoppeld: " + bound.error().full());

    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const TrackEntry track = m.tracks[i];
        if (track.uploaded || is_skipped(m, track.name) || unusable(track)) continue;
        // A track is sent piece by piece as it is decrypted; only one to be
        // converted first is had whole.
        auto streamed = send_track_from_vault(folder / track.file, track.file, link, cid, track.name,
                                              wants_whole(track.name), env, track.bewaard_bytes);
        // Found damaged now, or damaged further since its beginning was measured.
        if (!streamed)
            if (const auto* bad = streamed.error().find<SpoorBeschadigd>();
                bad && (!track.bewaard_bytes || bad->keep < *track.bewaard_bytes)) {
                // Every chunk before the damage authenticated on its own: that
                // beginning is what was recorded, and it goes as a track of
                // its own length. The file stays as it is.
                log::warn(log::source::kSync,
                          "opname " + m.local_id + ": " + streamed.error().full() + "; " +
                              (bad->keep ? "het intacte begin (" + std::to_string(bad->keep) + " bytes) wordt verstuurd"
                                         : "er is geen bruikbaar geluid over"));
                m.tracks[i].bewaard_bytes = bad->keep;
                MQ_CHECK(write_manifest(folder, m));
                if (bad->keep == 0) continue;
                streamed = send_track_from_vault(folder / track.file, track.file, link, cid, track.name,
                                                 wants_whole(track.name), env, bad->keep);
            }
        Status sent;
        if (!streamed) {
            sent = std::move(streamed).error();
        } else if (*streamed) {
            std::string bytes = std::move(**streamed);
            auto resampled = audio::downsample_wav_16k(bytes);
            if (!resampled) {
                warn_not_resampled(track.name, resampled.error());
            } else if (*resampled) {
                if (m.resample_cid != cid) {
                    if (!created_here) return sync_error(OpnieuwBeginnen{});
                    m.resample_cid = cid;
                    MQ_CHECK(write_manifest(folder, m));
                }
                bytes = std::move(**resampled);
            }
            sent = send_track(link, cid, track.name, bytes, env);
        }
        if (sent) {
            m.tracks[i].uploaded = true;
            MQ_CHECK(write_manifest(folder, m));
            continue;
        }
        if (sent.error().is<TeGroot>() && track.name != "mic" && has_track_named_otherwise(m, track.name)) {
            log::warn(log::source::kSync, "spoor " + track.name + " geweigerd als te groot; afronden zonder");
            m.overgeslagen_sporen.push_back(track.name);
            MQ_CHECK(write_manifest(folder, m));
            continue;
        }
        return sent;
    }

    if (std::all_of(m.tracks.begin(), m.tracks.end(), [&](const TrackEntry& t) { return unusable(t); })) {
        // Found only while sending: what went of it stays on the Dorv unfinished.
        m.geblokkeerd = nothing_usable_text(m);
        MQ_CHECK(write_manifest(folder, m));
        return Error(*m.geblokkeerd);
    }
    if (auto done = complete_recording(link, cid, sent_duration(m)); !done) {
        const auto* status = done.error().find<DorvStatus>();
        if (status && status->status == 409) {
            // The Dorv says pieces are missing: without this the tracks stay
            // marked sent and every later pass asks for completion in vain.
            for (auto& t : m.tracks) t.uploaded = false;
            if (auto w = write_manifest(folder, m); !w)
                log::warn(log::source::kSync,
                          "opname " + m.local_id + ": verzendstatus niet teruggezet: " + w.error().full());
            else
                log::warn(log::source::kSync,
                          "opname " + m.local_id +
                              ": de Dorv mist nog delen; de volgende ronde vraagt de ontvangen chunks opnieuw op");
        }
        return done;
    }

    if (!m.overgeslagen_sporen.empty() || damaged(m)) {
        for (const auto& t : m.tracks)
            if (t.uploaded && !t.bewaard_bytes) (void)remove_file_if_exists(folder / t.file);
        m.afgerond = true;
        std::vector<std::string> reasons;
        if (!m.overgeslagen_sporen.empty())
            reasons.push_back("het verslag is gemaakt zonder het spoor '" + join(m.overgeslagen_sporen, ", ") +
                              "': dat is te groot voor deze Dorv en blijft lokaal bewaard");
        if (damaged(m)) reasons.push_back(damage_text(m));
        m.geblokkeerd = join(reasons, "; ");
        return write_manifest(folder, m);
    }
    m.afgerond = true;
    MQ_CHECK(write_manifest(folder, m));
    MQ_CHECK(remove_folder_recursive(folder, kManifestName).context("vault-kopie wissen: " + folder.string()));
    log::info(log::source::kSync, "opname " + m.local_id + " volledig gesynct en lokaal gewist");
    return {};
}

}  // namespace morquel
