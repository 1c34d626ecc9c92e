#include "sync/track_send.hpp"

#include <algorithm>

#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "sync/chunks.hpp"
#include "sync/dorv_requests.hpp"
#include "sync/kept_beginning.hpp"
#include "sync/piece_sender.hpp"
#include "sync/sync_errors.hpp"
#include "sync/vault.hpp"

namespace morquel {
namespace {

// What a track's first bytes are judged on: more than any header the recorder
// (or an older version of it) writes.
constexpr std::size_t kHeadBytes = 64 * 1024;

std::string chunk_label(std::uint64_t index, const std::string& track) {
    return "chunk " + std::to_string(index) + " van spoor " + track;
}

// The pieces the Dorv holds of the track; none for a Dorv without chunk
// routes, which gets the track in one body.
Result<std::optional<std::vector<std::uint64_t>>> held_pieces(ServerLink& link, std::int64_t cid,
                                                              const std::string& track, const SyncEnv& env) {
    auto received = received_with_retries(link, cid, track, env);
    if (received) return std::optional<std::vector<std::uint64_t>>(std::move(*received));
    if (!received.error().is<GeenChunkPad>()) return std::move(received).error();
    log::info(log::source::kSync, "spoor " + track + ": Dorv kent geen chunk-upload — terugval naar single-body");
    return std::optional<std::vector<std::uint64_t>>();
}

// The last piece sent, and what the Dorv had already said.
Status finish_pieces(PieceSender& sender, const std::string& track) {
    MQ_CHECK(sender.finish());
    if (sender.held() > 0)
        log::info(log::source::kSync, "spoor " + track + ": hervat — " + std::to_string(sender.held()) + " van " +
                                          std::to_string(sender.cut()) + " chunks staan al op de Dorv");
    return {};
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
    MQ_TRY(auto held, held_pieces(link, cid, track, env));
    if (!held) return put_whole_track(link, cid, track, bytes);
    PieceSender sender(link, cid, track, env, std::move(*held));
    MQ_CHECK(sender.give(bytes));
    return finish_pieces(sender, track);
}

namespace {

struct Enough : ErrorKind {};  // a sink's way to stop a read that has what it wants

}  // namespace

Result<bool> track_unusable(platform::Keychain& keychain, const std::filesystem::path& file) {
    std::string head;
    bool enough = false;
    auto intact = decrypt_intact_vault_file_into(keychain, file, [&](std::string_view b) -> Status {
        head.append(b.substr(0, kHeadBytes - std::min(kHeadBytes, head.size())));
        if (head.size() < kHeadBytes) return {};
        enough = true;
        return Error::of_kind("genoeg gelezen", Enough{});
    });
    if (!intact) {
        if (enough) return false;
        return std::move(intact).error().context("spoor ontsleutelen: " + file.filename().string());
    }
    return !intact->whole && sound_beginning(head, intact->bytes) == 0;
}

Result<std::optional<std::string>> send_track_from_vault(const std::filesystem::path& file, const std::string& label,
                                                         ServerLink& link, std::int64_t cid, const std::string& track,
                                                         const WantsWhole& wants_whole, const SyncEnv& env,
                                                         std::optional<std::uint64_t> keep) {
    enum class Mode { Head, Pieces, Whole, OneBody };
    Mode mode = Mode::Head;
    std::string kept;       // the head while it is judged; the whole track when it is wanted so
    std::string head_seen;  // the first bytes, for what a damaged track keeps
    std::optional<PieceSender> sender;
    bool sink_failed = false;
    std::uint64_t given = 0;
    bool reached = false;  // all of `keep` given
    // A track wanted whole is gathered in room for all of it at once (the
    // vault file is a little larger than its plaintext).
    auto keep_all = [&](Mode m) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (!ec) kept.reserve(static_cast<std::size_t>(keep ? *keep : size));
        mode = m;
    };

    // The head judged: a track wanted whole goes back to the caller with
    // nothing sent; any other asks which pieces the Dorv holds and goes piece
    // by piece (to a Dorv without pieces in one body, once it is all there).
    auto decide = [&](bool head_is_all) -> Status {
        head_seen = kept;
        if (keep) write_cut_sizes(kept, *keep);
        if (wants_whole(kept, head_is_all)) {
            keep_all(Mode::Whole);
            return {};
        }
        MQ_TRY(auto held, held_pieces(link, cid, track, env));
        if (!held) {
            keep_all(Mode::OneBody);
            return {};
        }
        if (keep) held->erase(std::remove(held->begin(), held->end(), 0u), held->end());
        sender.emplace(link, cid, track, env, std::move(*held));
        mode = Mode::Pieces;
        std::string head = std::move(kept);
        kept = std::string();
        return sender->give(head);
    };
    auto sink = [&](std::string_view bytes) -> Status {
        if (keep) {
            bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), *keep - given)));
            given += bytes.size();
        }
        Status s;
        if (mode == Mode::Pieces) {
            s = sender->give(bytes);
        } else {
            kept.append(bytes);
            if (mode == Mode::Head && kept.size() >= kHeadBytes) s = decide(false);
        }
        sink_failed = !s;
        if (s && keep && given == *keep) {
            reached = true;
            return Error::of_kind("genoeg gelezen", Enough{});
        }
        return s;
    };
    auto decrypted = decrypt_intact_vault_file_into(*env.keychain, file, sink);
    if (!decrypted && !reached) {
        if (sink_failed) return std::move(decrypted).error();
        if (sender)
            if (auto e = sender->stop()) return std::move(*e);
        return std::move(decrypted).error().context("spoor ontsleutelen: " + label);
    }
    if (!reached && !decrypted->whole) {
        // A send that failed came first: its piece was cut before the damage.
        if (sender)
            if (auto e = sender->stop()) return std::move(*e);
        if (mode == Mode::Head) head_seen = kept;
        const std::uint64_t intact = decrypted->bytes;
        return Error::of_kind(
            "spoor " + label + " is beschadigd na " + std::to_string(intact) + " bytes: " + decrypted->why,
            SpoorBeschadigd{intact, sound_beginning(head_seen, intact)});
    }
    if (mode == Mode::Head) MQ_CHECK(decide(true));
    switch (mode) {
        case Mode::Pieces: MQ_CHECK(finish_pieces(*sender, track)); break;
        case Mode::OneBody: MQ_CHECK(put_whole_track(link, cid, track, kept)); break;
        case Mode::Whole: return std::optional<std::string>(std::move(kept));
        case Mode::Head: break;
    }
    return std::optional<std::string>();
}

}  // namespace morquel
