#pragma once
// The answer of `recording_status`: the recorder's clock and the vault's count,
// read together under the recorder lock.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

struct RecordingStatus {
    bool recording = false;
    bool paused = false;
    std::optional<std::string> local_id;
    double elapsed_sec = 0.0;
    std::uint64_t pending = 0;

    bool operator==(const RecordingStatus&) const = default;
};
Json recording_status_to_json(const RecordingStatus& s);

// "state vergrendeld" when the recorder lock is poisoned; an unreadable vault counts 0.
Result<RecordingStatus> read_recording_status(App& app);

}  // namespace morquel
