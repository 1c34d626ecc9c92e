#pragma once
// Sending one track's bytes: the pieces the Dorv lacks, each under the retry
// rule, or the whole body to a Dorv without chunk routes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/sync_env.hpp"

namespace morquel {

namespace platform {
class Keychain;
}

// The chunk status under the retry rule (Revoked, TeGroot, GeenChunkPad and
// GesprekOnbekend end it at once).
Result<std::vector<std::uint64_t>> received_with_retries(ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const SyncEnv& env);
// One piece under the retry rule, its checksum computed once.
Status put_chunk_with_retries(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                              std::string_view bytes, const SyncEnv& env);
// The same with its checksum already computed.
Status put_hashed_chunk_with_retries(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                                     std::string_view bytes, const std::string& sha, const SyncEnv& env);
Status send_track(ServerLink& link, std::int64_t cid, const std::string& track, const std::string& bytes,
                  const SyncEnv& env);

// Whether a track must be had whole before it can go, judged on its first
// bytes (`head`; `head_is_all` when the track is no longer).
using WantsWhole = std::function<bool(std::string_view head, bool head_is_all)>;

// Sends a track straight from its vault file, piece by piece as it is
// decrypted, so a track of hours never sits in memory whole. Gives the
// plaintext back, with nothing sent, when `wants_whole` asks for it.
// Errors: those of send_track, and a decryption's under "spoor ontsleutelen: {label}".
// A file that is damaged fails with kind SpoorBeschadigd, after the pieces
// before its damage went (a later send of its beginning keeps them).
// With `keep` (a damaged track's sound beginning, SpoorBeschadigd::keep), only
// those first bytes go, their WAV header saying so, and its first piece goes
// again: the Dorv may hold the one with the old header.
Result<std::optional<std::string>> send_track_from_vault(const std::filesystem::path& file, const std::string& label,
                                                         ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const WantsWhole& wants_whole, const SyncEnv& env,
                                                         std::optional<std::uint64_t> keep = std::nullopt);

// Whether the first bytes of a track's vault file are damaged so that nothing
// of it can be sent: no sound beginning at all. Cheap: reads its first batch.
Result<bool> track_unusable(platform::Keychain& keychain, const std::filesystem::path& file);

}  // namespace morquel
