/*
 * Runs one sync round under the sync permit: the vault folders first, then the notes, then a count
 * of what is left. Each folder passes through decide, which repairs and completes it or holds it
 * back, and then through upload_recording. The manifest on disk carries the state between these
 * steps, so each step reads it anew and writes its changes back. A problem with one folder goes
 * into the report and the round moves on; only a revoked pairing ends it early.
 */
#include "sync/sync_pass.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/manifest.hpp"
#include "sync/manifest_rebuild.hpp"
#include "sync/notes_upload.hpp"
#include "sync/sync_errors.hpp"
#include "sync/sync_lock.hpp"
#include "sync/upload.hpp"
#include "sync/vault_list.hpp"
#include "sync/whole_recording.hpp"

namespace morquel {
namespace {

bool status_readable(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

Result<std::vector<std::filesystem::path>> vault_folders(const std::filesystem::path& data_dir) {
    auto vault = data_dir / "vault";
    auto entries = list_folder(vault, Links::Follow);
    if (!entries) {
        // No vault yet means nothing to send, and the notes still get their turn; a vault that is
        // there but cannot be listed fails the round.
        if (!status_readable(vault)) return std::vector<std::filesystem::path>{};
        return std::move(entries).error().context("vault-map lezen");
    }
    std::vector<std::filesystem::path> out;
    for (const auto& e : *entries)
        if (e.is_dir) out.push_back(vault / e.name);
    // Orders by the bytes of the path, so oldest first holds only as far as the folder names sort
    // by time.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
    return out;
}

enum class Decision { Send, Skip };

// Whether the folder may go up in this pass; problems go into the report.
Decision decide(const std::filesystem::path& folder, const std::filesystem::path& data_dir, const ServerLink& link,
                const SyncEnv& env, SyncRapport& report) {
    auto m = read_manifest(folder);
    if (!m) {
        // Damaged: made anew from its tracks, so its audio is not held back for good.
        std::unique_lock<std::mutex> g(manifest_lock());
        auto rebuilt = rebuild_damaged_manifest(data_dir, folder);
        // Held for the rebuild alone: a std::mutex cannot be taken twice by one thread, so a later
        // step that locks it would hang.
        g.unlock();
        if (!rebuilt)
            log::warn(log::source::kSync,
                      "manifest in " + folder.string() + " niet opnieuw op te bouwen: " + rebuilt.error().full());
        if (!rebuilt || !*rebuilt) return Decision::Send;  // the upload reports the read error
    }
    // A stop may still be finishing this recording (the manifest lock orders
    // us behind it), or have left audio of it in its working folder: sent
    // without that audio, the rest would come up later as a second
    // conversation.
    if (auto done = gather_recording_audio(*env.keychain, data_dir, folder); !done) {
        report.errors.push_back(folder.string() + ": opslaan nog niet afgerond: " + done.error().full());
        return Decision::Skip;
    }
    // Finishing may have rewritten the manifest (tracks done or added, some
    // perhaps dropped): decide on what it says now.
    m = read_manifest(folder);
    if (!m) return Decision::Send;
    // upload_recording sets this block when the recording is bound to another Dorv. Bound to A and
    // met by B it is blocked; once the link is to A again the block lifts here. The upload does
    // not look at the block, so a failed write does not stop the send.
    if (m->wacht_op_bevestiging && m->dorv_fingerprint && *m->dorv_fingerprint == link.fingerprint) {
        m->geblokkeerd.reset();
        m->wacht_op_bevestiging = false;
        (void)write_manifest(folder, *m);
        return Decision::Send;
    }
    if (m->geblokkeerd) {
        report.errors.push_back(folder.string() + ": " + *m->geblokkeerd);
        return Decision::Skip;
    }
    return Decision::Send;
}

Status send_again_as_new_conversation(const std::filesystem::path& folder, ServerLink& link, const SyncEnv& env,
                                      const Error& why) {
    log::warn(log::source::kSync, "opname gaat opnieuw als nieuw gesprek: " + why.outer());
    MQ_TRY(auto m, read_manifest(folder));
    // Without an id the upload makes a new conversation, which also lets through a converted track
    // that ended the first try with OpnieuwBeginnen. The sent marks must go too, or the new
    // conversation would be completed without those tracks.
    m.conversation_id.reset();
    for (auto& t : m.tracks) t.uploaded = false;
    MQ_CHECK(write_manifest(folder, m));
    return upload_recording(folder, link, env);
}

void block_for_good(const std::filesystem::path& folder, const Error& error) {
    if (auto m = read_manifest(folder)) {
        // The stored reason is what makes decide skip the folder in later rounds.
        m->geblokkeerd = sync_kind_text(error).value_or(error.outer());
        (void)write_manifest(folder, *m);
    }
    log::warn(log::source::kSync, "opname " + folder.string() + " definitief geweigerd door de Dorv: " + error.full());
}

}  // namespace

Result<SyncRapport> run_sync_round(const std::filesystem::path& data_dir, const SyncEnv& env) {
    // The lock is not reentrant: a caller that still holds a permit would wait here forever.
    // recover_left_recordings has dropped its own by the time it returns.
    auto permit = sync_lock().acquire();
    SyncRapport report;
    if (!status_readable(data_dir / "vault") && !status_readable(data_dir / "notities")) return report;

    if (!env.keychain) return Error("geen sleutelbos beschikbaar");
    MQ_TRY(ServerLink link, open_server_link(data_dir, *env.keychain));
    MQ_TRY(auto folders, vault_folders(data_dir));

    for (const auto& folder : folders) {
        if (decide(folder, data_dir, link, env, report) == Decision::Skip) continue;
        auto outcome = upload_recording(folder, link, env);
        if (!outcome && (outcome.error().is<GesprekOnbekend>() || outcome.error().is<OpnieuwBeginnen>()))
            outcome = send_again_as_new_conversation(folder, link, env, outcome.error());
        if (outcome) {
            // Also counts a recording finished without a damaged or refused track, which stays in
            // the vault with a block reason.
            ++report.uploaded;
            continue;
        }
        const Error& e = outcome.error();
        if (e.is<Revoked>()) {
            report.reauth_required = true;
            report.errors.push_back(folder.string() + ": " + e.full());
            log::warn(log::source::kSync, "sync gestopt: koppeling ingetrokken (401)");
            // Leaves the loop but not the function, so the counts below are still filled in; the
            // notes are skipped.
            break;
        }
        // Sending the same recording again would be refused again, so it is blocked; other
        // failures are tried again next round.
        if (e.is<TeGroot>() || e.is<Geweigerd>()) {
            block_for_good(folder, e);
        } else {
            log::warn(log::source::kSync, "sync van \"" + folder.string() + "\" niet voltooid: " + e.full());
        }
        report.errors.push_back(folder.string() + ": " + e.full());
    }

    if (!report.reauth_required) {
        auto notes = run_notes_phase(link, data_dir, env);
        if (notes) {
            for (auto& t : *notes) report.errors.push_back(std::move(t));
        } else {
            // A failed notes phase is taken as a revoked pairing; its other problems arrive as
            // texts in the value.
            report.reauth_required = true;
            report.errors.push_back("notities: " + notes.error().full());
        }
    }

    auto counts = count_waiting_recordings(data_dir);
    report.remaining = counts.total;
    report.geblokkeerd = counts.blocked;
    return report;
}

}  // namespace morquel
