#pragma once
// What the notes commands answer: the notes text with its state for
// `notitie_lezen`, and the save with its binding for `notitie_bewaren`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"
#include "notities/notes_store.hpp"
#include "notities/notitie_meta.hpp"

namespace morquel {

struct NotesView {
    std::string text;
    std::uint64_t revisie = 0;
    std::uint64_t bevestigd = 0;
    std::optional<std::int64_t> conversation_id;
    bool conflict = false;
};
Json notes_view_to_json(const NotesView& v);

// Nothing when the recording has no notes.
Result<std::optional<NotesView>> read_notes_view(App& app, std::string_view id);

// Saves the text, then binds unbound notes to the recording's conversation
// when the vault already knows it. A failed binding does not undo the save:
// it is logged and the saved meta is the answer. `bind` is the store's
// binding unless a test stands in for it.
using NotesBinder = std::function<Status(const std::filesystem::path& data_dir, std::string_view id,
                                         std::int64_t conversation_id, const std::string& fingerprint)>;
Result<NotitieMeta> save_notes(App& app, std::string_view id, std::string_view text,
                               const NotesBinder& bind = bind_notes_to_conversation);

}  // namespace morquel
