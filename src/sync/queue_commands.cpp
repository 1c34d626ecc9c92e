// The bridge's commands on the queue of finished recordings in the vault:
// list them, lift a block, export one as WAV files, remove one on request.
// Lifting and removing rewrite or remove a manifest that a sync pass may be
// working on, so both hold the sync lock for the whole change.
#include <algorithm>
#include <chrono>
#include <exception>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/review/save_export.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "notities/notes_store.hpp"
#include "sync/export.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"
#include "sync/sync_lock.hpp"
#include "sync/vault_list.hpp"

namespace morquel {
namespace {
namespace fs = std::filesystem;

inline constexpr const char* kAlreadyCompletedText =
    "deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee";
inline constexpr const char* kStillWaitingText = "deze opname wacht nog op verzending en wordt niet verwijderd";
// A pass with nothing (more) to send ends within this; a pass that is
// uploading takes minutes, and the user is told to try again instead.
constexpr std::chrono::milliseconds kSyncWait{2000};

// The sync lock for a change of the vault, or the text that sending is busy.
Result<SyncLock::Permit> wait_for_sync() {
    auto permit = sync_lock().acquire_for(kSyncWait);
    if (!permit) return Error(kSyncBusyText);
    return std::move(*permit);
}

struct VaultEntry {
    fs::path folder;
    Manifest manifest;
};

Result<VaultEntry> read_vault_entry(const fs::path& data_dir, std::string_view id) {
    auto checked = check_recording_id(id);
    if (!checked) return Error(checked.error().full());
    auto folder = data_dir / "vault" / *checked;
    auto m = read_manifest(folder);
    if (!m) return Error(m.error().full());
    return VaultEntry{folder, std::move(*m)};
}

Result<Json> list_command(App& app) {
    auto items = list_vault_recordings(app.state->data_dir);
    if (!items) return Error(items.error().full());
    Json out = Json::array();
    for (const auto& i : *items) out.push_back(pending_item_to_json(i));
    return out;
}

Result<Json> lift_block_command(App& app, const Json& args) {
    MQ_TRY(auto id, arg_text(args, "opnieuw_versturen", "localId"));
    MQ_CHECK(second_instance_guard(app.state->is_primary));
    MQ_TRY(auto permit, wait_for_sync());
    MQ_TRY(auto entry, read_vault_entry(app.state->data_dir, id));
    Manifest& m = entry.manifest;
    if (m.afgerond) return Error(kAlreadyCompletedText);
    m.geblokkeerd.reset();
    if (m.wacht_op_bevestiging) {
        // Made for another Dorv and now sent to this one: a new conversation
        // from the first chunk, nothing of the old one carried over.
        m.wacht_op_bevestiging = false;
        m.dorv_fingerprint.reset();
        m.conversation_id.reset();
        m.resample_cid.reset();
        for (auto& t : m.tracks) t.uploaded = false;
    }
    if (auto s = write_manifest(entry.folder, m); !s) return Error(s.error().full());
    log::info(log::source::kCommands, "blokkade opgeheven; opname wordt weer aangeboden");
    return Json(nullptr);
}

Result<Json> remove_command(App& app, const Json& args) {
    MQ_TRY(auto id, arg_text(args, "verwijder_opname", "localId"));
    MQ_CHECK(second_instance_guard(app.state->is_primary));
    const fs::path& data_dir = app.state->data_dir;
    MQ_TRY(auto permit, wait_for_sync());
    MQ_TRY(auto entry, read_vault_entry(data_dir, id));
    const Manifest& m = entry.manifest;
    if (!m.afgerond && !m.geblokkeerd) return Error(kStillWaitingText);
    if (auto s = remove_folder_recursive(entry.folder, kManifestName); !s)
        return Error("opname wissen: " + entry.folder.string() + ": " + s.error().full());

    const auto waiting = list_local_notes(data_dir);
    bool kept =
        std::any_of(waiting.begin(), waiting.end(), [&](const NotitieMeta& n) { return n.local_id == m.local_id; });
    if (kept) {
        log::info(log::source::kCommands,
                  "notities van opname " + m.local_id + " blijven bewaard tot de Dorv ze bevestigt");
    } else if (auto s = delete_local_notes(data_dir, m.local_id); !s) {
        return Error(s.error().full());
    }
    log::info(log::source::kCommands,
              "opname " + m.local_id + " op verzoek van de gebruiker van dit apparaat verwijderd");
    return Json(nullptr);
}

Result<Json> export_command(App& app, const Json& args) {
    MQ_TRY(auto id, arg_text(args, "exporteer_opname", "localId"));
    MQ_TRY(auto downloads, downloads_folder());
    if (!app.keychain) return Error("geen sleutelhanger beschikbaar");
    try {
        auto path = export_recording_wav(*app.keychain, app.state->data_dir, downloads, id);
        if (!path) return Error(path.error().full());
        return Json(*path);
    } catch (const std::exception& e) {
        return Error(std::string("exporteren: de taak is afgebroken (") + e.what() + ")");
    }
}

}  // namespace

void register_queue_commands(CommandTable& t) {
    t.add({"list_pending", false, [](App& app, const Json&) { return list_command(app); }});
    t.add({"opnieuw_versturen", false, lift_block_command});
    t.add({"exporteer_opname", true, export_command});
    t.add({"verwijder_opname", false, remove_command});
}

}  // namespace morquel
