#pragma once
// Finishing a stopped recording into the encrypted vault: its manifest, its
// tracks encrypted under the manifest lock, and the summary the queue shows.
#include <functional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"
#include "sync/pending_item.hpp"

namespace morquel {

struct StopOutcome {
    PendingItem item;
    bool afgekapt = false;
    std::vector<std::string> mislukte_sporen;
};
// The item's eleven keys, then `afgekapt` and `mislukte_sporen`.
Json stop_outcome_to_json(const StopOutcome& o);

// Stops the running recording and finishes it into the vault. Errors are
// whole texts (the full chain). A finish that fails after the slot was emptied
// leaves its files for crash recovery or the next sync pass. Audio that a
// failed writer kept goes into the same manifest; when only that audio cannot
// be stored yet, the stop still answers, and the sync pass stores it before
// the recording is sent.
Result<StopOutcome> stop_and_finalise_recording(App& app);

// The blocking task behind `stop_recording`: runs the stop on the calling
// thread (a blocking-pool thread) and hands its answer on.
void run_stop_recording_task(App& app, std::function<void(Result<StopOutcome>)> done);

}  // namespace morquel
