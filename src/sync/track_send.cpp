#include "sync/track_send.hpp"

#include <algorithm>

#include "lib/base/log.hpp"
#include "sync/chunks.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/piece_sender.hpp"
#include "sync/sync_errors.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {
constexpr const char* kSrc = "morquel_client::sync";

// What a track's first bytes are judged on: more than any header the recorder
// (or an older version of it) writes.
constexpr std::size_t kHeadBytes = 64 * 1024;

std::string chunk_label(std::uint64_t index, const std::string& track) {
    return "chunk " + std::to_string(index) + " van spoor " + track;
}

void log_resume(const std::string& track, std::size_t held, std::size_t pieces) {
    if (held > 0)
        log::info(kSrc, "spoor " + track + ": hervat — " + std::to_string(held) + " van " + std::to_string(pieces) +
                            " chunks staan al op de Dorv");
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
    return put_hashed_chunk_with_retries(link, cid, track, index, bytes, hash_chunk_sha256(bytes), env);
}

Status put_hashed_chunk_with_retries(ServerLink& link, std::int64_t cid, const std::string& track, std::uint64_t index,
                                     std::string_view bytes, const std::string& sha, const SyncEnv& env) {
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
    log_resume(track, pieces.size() - missing.size(), pieces.size());
    for (auto index : missing) {
        MQ_CHECK(put_chunk_with_retries(link, cid, track, index, pieces[index], env));
    }
    return {};
}

Result<std::optional<std::string>> send_track_from_vault(const std::filesystem::path& file, const std::string& label,
                                                         ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const WantsWhole& wants_whole, const SyncEnv& env) {
    enum class Mode { Head, Pieces, Whole, OneBody };
    Mode mode = Mode::Head;
    std::string kept;  // the head while it is judged; the whole track when it is wanted so
    std::optional<PieceSender> sender;
    bool sink_failed = false;
    // A track wanted whole is gathered in room for all of it at once (the
    // vault file is a little larger than its plaintext).
    auto keep_all = [&](Mode m) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (!ec) kept.reserve(static_cast<std::size_t>(size));
        mode = m;
    };

    // The head judged: a track wanted whole goes back to the caller with
    // nothing sent; any other asks which pieces the Dorv holds and goes piece
    // by piece (to a Dorv without pieces in one body, once it is all there).
    auto decide = [&](bool head_is_all) -> Status {
        if (wants_whole(kept, head_is_all)) {
            keep_all(Mode::Whole);
            return {};
        }
        auto received = received_with_retries(link, cid, track, env);
        if (!received) {
            if (!received.error().is<GeenChunkPad>()) return std::move(received).error();
            log::info(kSrc, "spoor " + track + ": Dorv kent geen chunk-upload — terugval naar single-body");
            keep_all(Mode::OneBody);
            return {};
        }
        sender.emplace(link, cid, track, env, std::move(*received));
        mode = Mode::Pieces;
        std::string head = std::move(kept);
        kept = std::string();
        return sender->give(head);
    };
    auto sink = [&](std::string_view bytes) -> Status {
        Status s;
        if (mode == Mode::Pieces) {
            s = sender->give(bytes);
        } else {
            kept.append(bytes);
            if (mode == Mode::Head && kept.size() >= kHeadBytes) s = decide(false);
        }
        sink_failed = !s;
        return s;
    };
    auto decrypted = decrypt_vault_file_into(*env.keychain, file, sink);
    if (!decrypted) {
        if (sink_failed) return std::move(decrypted).error();
        // A send that failed came first: its piece was cut before the damage.
        if (sender)
            if (auto e = sender->stop()) return std::move(*e);
        return std::move(decrypted).error().context("spoor ontsleutelen: " + label);
    }
    if (mode == Mode::Head) MQ_CHECK(decide(true));
    switch (mode) {
        case Mode::Pieces:
            MQ_CHECK(sender->finish());
            log_resume(track, sender->held(), sender->cut());
            break;
        case Mode::OneBody: MQ_CHECK(put_whole_track(link, cid, track, kept)); break;
        case Mode::Whole: return std::optional<std::string>(std::move(kept));
        case Mode::Head: break;
    }
    return std::optional<std::string>();
}

}  // namespace morquel
