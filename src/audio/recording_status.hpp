#pragma once
// The answer of `recording_status`: the recorder's clock and the microphone's
// level, read under the recorder lock, and the vault's count, read outside it.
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
    double level = 0.0;  // the microphone's recent peak, 0..1; 0 when none is active

    bool operator==(const RecordingStatus&) const = default;
};
Json recording_status_to_json(const RecordingStatus& s);

// "state vergrendeld" when the recorder lock is poisoned; an unreadable vault counts 0.
Result<RecordingStatus> read_recording_status(App& app);

}  // namespace morquel
