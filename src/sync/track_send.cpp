#include "sync/track_send.hpp"

#include "lib/base/log.hpp"
#include "sync/chunks.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/sync_errors.hpp"

namespace morquel {
namespace {
constexpr const char* kSrc = "morquel_client::sync";

std::string chunk_label(std::uint64_t index, const std::string& track) {
    return "chunk " + std::to_string(index) + " van spoor " + track;
}
}  // namespace

Result<std::vector<std::uint64_t>> received_with_retries(ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const SyncEnv& env) {
    return with_retries<std::vector<std::uint64_t>>(
        env.sleep, [&] { return fetch_received_chunks(link, cid, track); },
        [](const Error& e) {
            return e.is<Revoked>() || e.is<TeGroot>() || e.is<GeenChunkPad>() || e.is<GesprekOnbekend>();
        },
        [&](int attempt, const Error& e) {
            return "chunks-status van spoor " + track + " opvragen mislukte (poging " + std::to_string(attempt) + "/" +
                   std::to_string(kAttempts) + "): " + e.full();
        });
}

Status put_chunk_with_retries(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                              std::string_view bytes, const SyncEnv& env) {
    const std::string sha = hash_chunk_sha256(bytes);  // once, for every attempt
    bool gave_up = true;
    auto r = with_retries<void>(
        env.sleep, [&] { return put_chunk(link, cid, track, index, bytes, sha); },
        [&](const Error& e) {
            bool final = e.is<Revoked>() || e.is<TeGroot>();
            if (final) gave_up = false;
            return final;
        },
        [&](int attempt, const Error& e) {
            return chunk_label(index, track) + " mislukte (poging " + std::to_string(attempt) + "/" +
                   std::to_string(kAttempts) + "): " + e.full();
        });
    if (!r && gave_up)
        return std::move(r).error().context(chunk_label(index, track) + " na " + std::to_string(kAttempts) +
                                            " pogingen opgegeven");
    return r;
}

Status send_track(ServerLink& link, std::int64_t cid, const std::string& track, const std::string& bytes,
                  const SyncEnv& env) {
    auto pieces = split_into_chunks(bytes);
    auto received = received_with_retries(link, cid, track, env);
    if (!received) {
        if (!received.error().is<GeenChunkPad>()) return std::move(received).error();
        log::info(kSrc, "spoor " + track + ": Dorv kent geen chunk-upload — terugval naar single-body");
        return put_whole_track(link, cid, track, bytes);
    }
    auto missing = find_missing_chunks(pieces.size(), *received);
    if (missing.size() < pieces.size())
        log::info(kSrc, "spoor " + track + ": hervat — " + std::to_string(pieces.size() - missing.size()) + " van " +
                            std::to_string(pieces.size()) + " chunks staan al op de Dorv");
    for (auto index : missing) {
        MQ_CHECK(put_chunk_with_retries(link, cid, track, index, pieces[index], env));
    }
    return {};
}

}  // namespace morquel
