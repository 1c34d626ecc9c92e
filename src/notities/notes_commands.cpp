// The bridge's notes commands: `notitie_lezen` and `notitie_bewaren`.
#include "lib/base/log.hpp"
#include "lib/connection/server_cert.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"
#include "notities/notes_store.hpp"
#include "notities/notes_view.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"

namespace morquel {
namespace {
namespace fs = std::filesystem;

// The conversation the recording already has in the vault, with the Dorv it
// lives on; nothing when it has none yet or nothing can be read.
struct Binding {
    std::int64_t conversation_id;
    std::string fingerprint;
};
std::optional<Binding> vault_binding(const fs::path& data_dir, const std::string& id) {
    auto m = read_manifest(data_dir / "vault" / id);
    if (!m || !m->conversation_id) return std::nullopt;
    // A conversation made on an earlier Dorv stays bound to that Dorv, so the
    // notes are never sent into a conversation of the same number elsewhere.
    if (m->dorv_fingerprint) return Binding{*m->conversation_id, *m->dorv_fingerprint};
    auto pem = read_ca_cert(data_dir);
    if (!pem) return std::nullopt;
    return Binding{*m->conversation_id, fingerprint_certificate(*pem)};
}

}  // namespace

Json notes_view_to_json(const NotesView& v) {
    Json j = Json::object();
    j["text"] = v.text;
    j["revisie"] = v.revisie;
    j["bevestigd"] = v.bevestigd;
    j["conversation_id"] = opt_json(v.conversation_id);
    j["conflict"] = v.conflict;
    return j;
}

Result<std::optional<NotesView>> read_notes_view(App& app, std::string_view id) {
    if (!app.keychain) return Error("geen sleutelhanger beschikbaar");
    auto notes = read_notes_text(*app.keychain, app.state->data_dir, id);
    if (!notes) return Error(notes.error().full());
    if (!*notes) return std::optional<NotesView>{};
    const NotitieMeta& m = (*notes)->meta;
    return std::optional<NotesView>(
        NotesView{std::move((*notes)->text), m.revisie, m.bevestigd, m.conversation_id, m.conflict});
}

Result<NotitieMeta> save_notes(App& app, std::string_view id, std::string_view text, const NotesBinder& bind) {
    MQ_CHECK(second_instance_guard(app.state->is_primary));
    if (!app.keychain) return Error("geen sleutelhanger beschikbaar");
    const fs::path& data_dir = app.state->data_dir;
    auto saved = save_local_notes(*app.keychain, data_dir, id, text, std::to_string(get_unix_time_ms()));
    if (!saved) return Error(saved.error().full());
    if (saved->conversation_id) return saved;

    // The save passed the same check.
    const std::string rid = check_recording_id(id).value();
    auto binding = vault_binding(data_dir, rid);
    if (!binding) return saved;
    if (auto s = bind(data_dir, rid, binding->conversation_id, binding->fingerprint); !s) {
        // The text is safely stored; the upload binds the notes on its next pass.
        log::warn(log::source::kNotities, "notities niet aan gesprek " + std::to_string(binding->conversation_id) +
                                              " gekoppeld: " + s.error().full());
        return saved;
    }
    auto bound = parse_notes_meta(data_dir / "notities" / rid);
    if (bound) return bound;
    return saved;
}

void register_notes_commands(CommandTable& t) {
    t.add({"notitie_lezen", false, [](App& app, const Json& args) -> Result<Json> {
               MQ_TRY(auto id, arg_text(args, "notitie_lezen", "localId"));
               MQ_TRY(auto view, read_notes_view(app, id));
               if (!view) return Json(nullptr);
               return notes_view_to_json(*view);
           }});
    t.add({"notitie_bewaren", false, [](App& app, const Json& args) -> Result<Json> {
               MQ_TRY(auto id, arg_text(args, "notitie_bewaren", "localId"));
               MQ_TRY(auto text, arg_text(args, "notitie_bewaren", "text"));
               MQ_TRY(auto meta, save_notes(app, id, text));
               return notitie_meta_to_json(meta);
           }});
}

}  // namespace morquel
