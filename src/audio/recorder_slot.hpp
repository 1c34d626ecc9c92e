#pragma once
// The running recording inside the recorder lock (the application state's
// `recorder`). Empty between recordings; filled by the start, emptied by the stop.
#include <memory>
#include <optional>
#include <string>

#include "sync/recording_meta.hpp"

namespace morquel {

struct ActiveRecording;  // audio/recorder.hpp

struct RecorderSlot {
    std::shared_ptr<ActiveRecording> active;
    std::optional<RecordingMeta> meta;
    std::optional<std::string> local_id;
    std::optional<std::string> started_at;  // decimal ms since the epoch, after the tracks started
    bool has_active() const { return active != nullptr; }
};

}  // namespace morquel
