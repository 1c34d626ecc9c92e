#pragma once
// Whether a record stream of the computer's sound may feed the track: only
// while the server says it records a sink's monitor. The server is asked
// again whenever it moves the stream; the answer comes on the loop's thread.
#include <cstdint>
#include <string>

namespace morquel::platform::pulse {

// What the server says of one source.
struct SourceAnswer {
    uint32_t index = 0;
    bool is_monitor = false;  // a sink's monitor
    std::string name;
};

class DeviceCheck {
public:
    enum class Verdict { Stale, Monitor, NotMonitor };

    // Asks anew about the device the stream is on now; until the answer the
    // stream feeds nothing. Answers the number of this check.
    uint64_t begin() {
        verified_ = false;
        return ++latest_;
    }
    // One source in the answer to check `check`; `now_on` is the index of the
    // device the stream is on as the answer arrives. Only the latest check
    // speaks, and only about that device: a move while a question was out
    // makes its answer one about a device the stream has left.
    void answer(uint64_t check, const SourceAnswer& a, uint32_t now_on) {
        if (check != latest_) return;
        verified_ = a.is_monitor && a.index == now_on && !a.name.empty();
        if (verified_) monitor_ = a.name;
    }
    // The end of the answer to check `check` (also when the server found
    // nothing). Stale: a later check was begun, whose own end decides.
    Verdict finish(uint64_t check) const {
        if (check != latest_) return Verdict::Stale;
        return verified_ ? Verdict::Monitor : Verdict::NotMonitor;
    }
    void reset() { verified_ = false; }

    bool verified() const { return verified_; }
    const std::string& monitor() const { return monitor_; }

private:
    uint64_t latest_ = 0;
    bool verified_ = false;
    std::string monitor_;
};

}  // namespace morquel::platform::pulse
