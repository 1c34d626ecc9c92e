#pragma once
// Sending one track's bytes: the pieces the Dorv lacks, each under the retry
// rule, or the whole body to a Dorv without chunk routes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/sync_env.hpp"

namespace morquel {

// The chunk status under the retry rule (Revoked, TeGroot, GeenChunkPad and
// GesprekOnbekend end it at once).
Result<std::vector<std::uint64_t>> received_with_retries(ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const SyncEnv& env);
// One piece under the retry rule, its checksum computed once.
Status put_chunk_with_retries(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                              std::string_view bytes, const SyncEnv& env);
Status send_track(ServerLink& link, std::int64_t cid, const std::string& track, const std::string& bytes,
                  const SyncEnv& env);

}  // namespace morquel
