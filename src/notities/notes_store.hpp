#pragma once
// A recording's local notes under "notities/<id>": the encrypted text
// "notes.age" and its meta. Every change of a notes folder runs under the
// notes lock (never together with the manifest lock).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "notities/notitie_meta.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

std::mutex& notes_lock();

// "notities/<trimmed id>", or "ongeldige opname-id".
Result<std::filesystem::path> make_notes_path(const std::filesystem::path& data_dir, std::string_view id);

// Saves a new revision of the text (the text before the meta that counts it);
// `now_ms` is the save time in decimal milliseconds. Answers the meta written.
// A missing or unparsable meta starts afresh; one that exists but cannot be
// read refuses the save and changes nothing.
Result<NotitieMeta> save_local_notes(platform::Keychain& keychain, const std::filesystem::path& data_dir,
                                     std::string_view id, std::string_view text, const std::string& now_ms);

struct NotesText {
    std::string text;  // invalid UTF-8 replaced by U+FFFD
    NotitieMeta meta;
};
// Nothing when the recording has no notes meta.
Result<std::optional<NotesText>> read_notes_text(platform::Keychain& keychain, const std::filesystem::path& data_dir,
                                                 std::string_view id);

Status bind_notes_to_conversation(const std::filesystem::path& data_dir, std::string_view id,
                                  std::int64_t conversation_id, const std::string& fingerprint);
// Back to unbound and unconfirmed, for notes whose conversation the Dorv lost
// while their recording still waits to go again (under a new conversation).
Status unbind_notes(const std::filesystem::path& data_dir, std::string_view id);
Status mark_notes_conflict(const std::filesystem::path& data_dir, std::string_view id, std::uint64_t server_revision);
// True when every revision is confirmed and the folder was removed.
Result<bool> confirm_notes_revision(const std::filesystem::path& data_dir, std::string_view id,
                                    std::uint64_t sent_revision, std::uint64_t server_revision);
// Pending notes, shorter ids first, then byte order. Never fails.
std::vector<NotitieMeta> list_local_notes(const std::filesystem::path& data_dir);
Status delete_local_notes(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace morquel
