#pragma once
// The running recording inside the recorder lock.
#include <memory>

namespace morquel {

struct ActiveRecording;

struct RecorderSlot {
    std::shared_ptr<ActiveRecording> active;
    bool has_active() const { return active != nullptr; }
};

}  // namespace morquel
