#pragma once
// The report of one sync pass: the answer of `sync_now` and what the queue shows.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel {

struct SyncRapport {
    std::uint64_t geblokkeerd = 0;    // at the end: recordings with a block reason
    std::uint64_t uploaded = 0;       // sent in this pass
    std::uint64_t remaining = 0;      // at the end: recordings still in the vault
    std::vector<std::string> errors;  // one text per problem, in order
    bool reauth_required = false;     // the Dorv answered 401

    bool operator==(const SyncRapport&) const = default;
};

Json sync_rapport_to_json(const SyncRapport& r);
Result<SyncRapport> sync_rapport_from_json(const Json& j);

}  // namespace morquel
