#pragma once
// The summary of one recording waiting in the vault, as the queue shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.hpp"
#include "sync/manifest.hpp"

namespace morquel {

struct PendingItem {
    std::string local_id;
    std::string ctype;
    double duration_sec = 0.0;
    std::string started_at;
    std::uint64_t tracks_total = 0;
    std::uint64_t tracks_uploaded = 0;
    std::optional<std::int64_t> conversation_id;
    std::optional<std::string> geblokkeerd;
    bool afgerond = false;
    std::vector<std::string> overgeslagen_sporen;
    bool wacht_op_bevestiging = false;
    // Tracks whose vault file is damaged, with the seconds of their sound
    // beginning that are kept and sent (0: none).
    struct DamagedTrack {
        std::string naam;
        double bewaard_sec = 0.0;
        bool operator==(const DamagedTrack&) const = default;
    };
    std::vector<DamagedTrack> beschadigde_sporen;

    bool operator==(const PendingItem&) const = default;
};

PendingItem summarise_manifest(const Manifest& m);
// The seconds of sound in the first `bytes` of a track as the recorder writes them.
double kept_seconds(std::uint64_t bytes);
Json pending_item_to_json(const PendingItem& item);

}  // namespace morquel
