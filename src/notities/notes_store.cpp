/*
 * Keeps the notes of each recording in a folder of their own: the encrypted text in notes.age and
 * its bookkeeping in meta.json. Each save raises revisie, and a confirmation raises bevestigd;
 * once that has caught up, the local copy is deleted. Changes to a meta are a read followed by a
 * write, so they run under one shared lock.
 */
#include "notities/notes_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/utf8.hpp"
#include "sync/recording_id.hpp"
#include "sync/vault.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {
namespace fs = std::filesystem;

// Tells whether the path can be reached, not whether it can be opened: stat needs no read
// permission on the file itself.
bool status_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

Status remove_notes_folder(const fs::path& folder) {
    return remove_folder_recursive(folder, "meta.json").context("notitiemap wissen: " + folder.string());
}
}  // namespace

// One lock for the notes of all recordings. It is not recursive, so functions that take it must
// not call each other.
std::mutex& notes_lock() {
    static std::mutex m;
    return m;
}

Result<fs::path> make_notes_path(const fs::path& data_dir, std::string_view id) {
    MQ_TRY(auto checked, check_recording_id(id));
    return data_dir / "notities" / checked;
}

Result<NotitieMeta> save_local_notes(platform::Keychain& keychain, const fs::path& data_dir, std::string_view id,
                                     std::string_view text, const std::string& now_ms) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    if (auto made = make_owner_only_folder(folder); !made.ok())
        return std::move(made).error().context("notitiemap maken: " + folder.string());
    auto meta = parse_notes_meta(folder);
    NotitieMeta m;
    if (meta) {
        m = std::move(*meta);
    } else if (auto* os = meta.error().find<OsErrorKind>(); os && os->errnum != ENOENT) {
        // The meta is there but could not be read just now: a fresh one would
        // count from 1 again and forget the binding and the confirmations.
        return std::move(meta).error();
    } else {
        // Reached when the meta does not exist, or when its error carries no OsErrorKind. The
        // folder is named after the checked id.
        m.local_id = folder.filename().string();
    }
    // The text is written before the meta, so a failed encryption leaves the counter as it was and
    // no revision is counted without its text.
    MQ_CHECK(encrypt_into_vault(keychain, text, folder / "notes.age"));
    m.revisie += 1;
    m.conflict = false;
    m.updated_at = now_ms;
    MQ_CHECK(write_notes_meta(folder, m));
    return m;
}

Result<std::optional<NotesText>> read_notes_text(platform::Keychain& keychain, const fs::path& data_dir,
                                                 std::string_view id) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    // The meta decides whether there are notes: a lone notes.age counts as none. Holding the lock
    // over both reads keeps text and meta from the same save.
    if (!status_readable(folder / "meta.json")) return std::optional<NotesText>{};
    MQ_TRY(auto meta, parse_notes_meta(folder));
    MQ_TRY(auto bytes, decrypt_vault_file(keychain, folder / "notes.age").context("notities ontsleutelen"));
    NotesText out{utf8_lossy(bytes), std::move(meta)};
    return std::optional<NotesText>(std::move(out));
}

Status bind_notes_to_conversation(const fs::path& data_dir, std::string_view id, std::int64_t conversation_id,
                                  const std::string& fingerprint) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    if (!status_readable(folder / "meta.json")) return {};
    MQ_TRY(auto m, parse_notes_meta(folder));
    // Binding again to the same conversation must not reset the confirmations. Both parts have to
    // match, since the same number on another Dorv is another conversation.
    if (m.conversation_id == conversation_id && m.dorv_fingerprint == fingerprint) return {};
    m.conversation_id = conversation_id;
    m.dorv_fingerprint = fingerprint;
    // Confirmations given for an earlier binding say nothing about this conversation, so the count
    // starts over.
    m.bevestigd = 0;
    m.server_revisie = 0;
    m.conflict = false;
    return write_notes_meta(folder, m);
}

Status unbind_notes(const fs::path& data_dir, std::string_view id) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    if (!status_readable(folder / "meta.json")) return {};
    MQ_TRY(auto m, parse_notes_meta(folder));
    // The text and revisie stay: notes at revisie 5 with 3 confirmed become 5 with 0 confirmed.
    m.conversation_id.reset();
    m.dorv_fingerprint.reset();
    m.bevestigd = 0;
    m.server_revisie = 0;
    m.conflict = false;
    return write_notes_meta(folder, m);
}

// Unlike binding, this fails when there is no meta. The flag stays until a later save, new
// binding, unbinding or confirmation clears it.
Status mark_notes_conflict(const fs::path& data_dir, std::string_view id, std::uint64_t server_revision) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    MQ_TRY(auto m, parse_notes_meta(folder));
    m.conflict = true;
    m.server_revisie = server_revision;
    return write_notes_meta(folder, m);
}

Result<bool> confirm_notes_revision(const fs::path& data_dir, std::string_view id, std::uint64_t sent_revision,
                                    std::uint64_t server_revision) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    MQ_TRY(auto m, parse_notes_meta(folder));
    // max keeps a late confirmation of an older revision from lowering the count.
    m.bevestigd = std::max(m.bevestigd, sent_revision);
    m.server_revisie = server_revision;
    m.conflict = false;
    // If revision 2 is confirmed while the user has already saved 3, the notes stay and the answer
    // is false. Confirming 3 deletes the folder and answers true. The lock is held throughout, as
    // a save between this test and the removal would be lost.
    if (m.bevestigd < m.revisie) {
        MQ_CHECK(write_notes_meta(folder, m));
        return false;
    }
    MQ_CHECK(remove_notes_folder(folder));
    return true;
}

std::vector<NotitieMeta> list_local_notes(const fs::path& data_dir) {
    std::vector<NotitieMeta> out;
    for (const auto& folder : list_subfolders(data_dir / "notities")) {
        auto m = parse_notes_meta(folder);
        // One unreadable meta costs only its own entry, not the whole list.
        if (!m) {
            log::warn(log::source::kNotities,
                      "notities: manifest onleesbaar in " + folder.string() + " — overgeslagen: " + m.error().full());
            continue;
        }
        if (m->pending()) out.push_back(std::move(*m));
    }
    // Shorter ids come first, so "999" precedes "1000", which plain text order would reverse.
    std::sort(out.begin(), out.end(), [](const NotitieMeta& a, const NotitieMeta& b) {
        if (a.local_id.size() != b.local_id.size()) return a.local_id.size() < b.local_id.size();
        return a.local_id < b.local_id;
    });
    return out;
}

Status delete_local_notes(const fs::path& data_dir, std::string_view id) {
    std::lock_guard<std::mutex> g(notes_lock());
    MQ_TRY(auto folder, make_notes_path(data_dir, id));
    // Looks at the folder rather than the meta, so a folder left without a meta is removed too.
    // Deleting what is already gone succeeds.
    if (!status_readable(folder)) return {};
    return remove_notes_folder(folder);
}

}  // namespace morquel
