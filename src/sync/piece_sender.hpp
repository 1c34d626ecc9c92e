#pragma once
// A track's plaintext, as it is decrypted, cut into the pieces the Dorv
// receives. Each piece is hashed as soon as it is whole and sent from a thread
// of its own, so hashing the next piece (SHA-256 runs slower than a LAN here)
// overlaps with sending this one. At most three pieces are held: one filling,
// one waiting, one on its way.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/connection/server_link.hpp"
#include "sync/sync_env.hpp"

namespace morquel {

class PieceSender {
public:
    // `received`: the pieces the Dorv holds already, which are cut but not sent.
    PieceSender(ServerLink& link, std::int64_t cid, std::string track, const SyncEnv& env,
                std::vector<std::uint64_t> received);
    ~PieceSender();  // what was handed over is still sent
    PieceSender(const PieceSender&) = delete;
    PieceSender& operator=(const PieceSender&) = delete;

    // The next bytes of the track; the first failure of a send once it is known.
    Status give(std::string_view bytes);
    // The last piece (an empty track is one empty piece), then every send's end:
    // the first failure, or none.
    Status finish();
    // The track ends here without a last piece: what was handed over is sent.
    // A send's failure, when one came.
    std::optional<Error> stop();

    // Pieces cut so far, and of them those the Dorv had already.
    std::uint64_t cut() const { return filling_.index; }
    std::size_t held() const { return held_; }

private:
    struct Piece {
        std::uint64_t index = 0;
        std::string bytes;
        std::string sha;
    };
    Status hand_over();
    Status send(const Piece& p);
    void run();
    void close();

    ServerLink& link_;
    const std::int64_t cid_;
    const std::string track_;
    const SyncEnv& env_;
    const std::vector<std::uint64_t> received_;  // ascending

    // The producer's side (the decryption's sink).
    Piece filling_;
    std::uint64_t filled_ = 0;  // bytes of the current piece, also of one not kept
    std::size_t held_ = 0;      // pieces the Dorv had already

    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Piece> waiting_;
    std::vector<std::string> spare_;  // buffers back from the sender, for the next pieces
    bool closed_ = false;
    std::optional<Error> failed_;
    std::thread thread_;  // not joinable: the sends run on the producer's thread
};

}  // namespace morquel
