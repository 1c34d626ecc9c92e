/*
 * Sends the local notes to their conversations on the Dorv, one after the other. The phase picks
 * the notes that can go, and each is uploaded against the Dorv revision stored with it. The answer
 * decides the rest: confirm on success, unbind or delete when the conversation is gone, and
 * compare both texts on a conflict. Failures are gathered as texts so that one recording does not
 * hold up the next; only Revoked ends the phase.
 */
#include "sync/notes_upload.hpp"

#include <cctype>

#include "lib/base/log.hpp"
#include "notities/notes_store.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/manifest.hpp"
#include "sync/sync_errors.hpp"

namespace morquel {
namespace {

bool is_blank(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isspace(c)) return false;
    return true;
}

// The recording still waits in the vault to be sent (again): its notes must
// survive the loss of the old conversation and go with the new one.
bool recording_waits(const std::filesystem::path& data_dir, const std::string& id) {
    auto folder = data_dir / "vault" / id;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    auto m = read_manifest(folder);
    // A manifest that cannot be read counts as waiting, so the notes are kept.
    return !m || !m->afgerond;
}

Status confirm(const std::filesystem::path& data_dir, const NotesText& notes, std::uint64_t dorv_revision) {
    // Passes the local revision that was read together with the text, so the confirmation names
    // exactly what was sent.
    MQ_TRY(auto removed, confirm_notes_revision(data_dir, notes.meta.local_id, notes.meta.revisie, dorv_revision));
    (void)removed;
    log::info(log::source::kSync, "notities van opname " + notes.meta.local_id + " bevestigd door de Dorv");
    return {};
}

Status forget_conversation(const std::filesystem::path& data_dir, const NotitieMeta& meta) {
    // Needs a conversation id; run_notes_phase skips notes without one.
    const std::string cid = std::to_string(*meta.conversation_id);
    if (recording_waits(data_dir, meta.local_id)) {
        log::warn(log::source::kSync,
                  "notities van opname " + meta.local_id + ": gesprek " + cid +
                      " bestaat niet meer op de Dorv — de notities wachten op het nieuwe gesprek van de opname");
        return unbind_notes(data_dir, meta.local_id);
    }
    log::warn(log::source::kSync, "notities van opname " + meta.local_id + ": gesprek " + cid +
                                      " bestaat niet meer op de Dorv — lokale notities opgeruimd");
    return delete_local_notes(data_dir, meta.local_id);
}

// One notes; an error of Revoked stops the phase.
Status send_one(ServerLink& link, const std::filesystem::path& data_dir, const SyncEnv& env, const NotitieMeta& meta) {
    MQ_TRY(auto read, read_notes_text(*env.keychain, data_dir, meta.local_id));
    if (!read) return {};
    const NotesText& notes = *read;
    const std::int64_t cid = *meta.conversation_id;

    auto sent = upload_notes(link, cid, notes.text, notes.meta.server_revisie);
    if (sent) return confirm(data_dir, notes, *sent);
    if (sent.error().is<GesprekOnbekend>()) return forget_conversation(data_dir, meta);
    // Passed on with its type intact, as run_notes_phase must still recognise Revoked.
    if (!sent.error().is<NotitieConflict>()) return std::move(sent).error();

    MQ_TRY(auto remote, fetch_notes(link, cid));
    // The Dorv already has this text, for instance when the answer to an earlier upload got lost.
    // With stored revision 3 and the Dorv at 4, revision 4 is confirmed without sending again.
    if (remote.text == notes.text) return confirm(data_dir, notes, remote.revision);
    // A blank text there loses nothing when overwritten, so the upload is repeated once against
    // the revision just fetched. A second conflict is returned as an error, not tried again.
    if (is_blank(remote.text)) {
        auto again = upload_notes(link, cid, notes.text, remote.revision);
        if (again) return confirm(data_dir, notes, *again);
        if (again.error().is<GesprekOnbekend>()) return forget_conversation(data_dir, meta);
        return std::move(again).error();
    }
    MQ_CHECK(mark_notes_conflict(data_dir, meta.local_id, remote.revision));
    return Error(kNotesOtherVersionText);
}

}  // namespace

Result<std::vector<std::string>> run_notes_phase(ServerLink& link, const std::filesystem::path& data_dir,
                                                 const SyncEnv& env) {
    std::vector<std::string> errors;
    for (const auto& meta : list_local_notes(data_dir)) {
        if (!meta.conversation_id) continue;
        // Notes without a fingerprint do go to the current link.
        if (meta.dorv_fingerprint && *meta.dorv_fingerprint != link.fingerprint) continue;
        auto r = send_one(link, data_dir, env, meta);
        if (r) continue;
        // The texts gathered so far are dropped here: the caller gets the Revoked error alone.
        if (r.error().is<Revoked>()) return std::move(r).error();
        errors.push_back("notities van opname " + meta.local_id + ": " + r.error().full());
    }
    return errors;
}

}  // namespace morquel
