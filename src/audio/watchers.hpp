#pragma once
// The three threads that watch a running recording: the three-hour cap, the
// repeated cut-off event for the interface, and the tracks' health turned into
// events and notifications.
#include <memory>
#include <string>

#include "audio/track_writer.hpp"
#include "audio/watch_clock.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel::audio {

inline constexpr int kMaxRecordingHours = 3;
inline constexpr std::chrono::seconds kMaxRecording = std::chrono::hours(kMaxRecordingHours);
inline constexpr auto kCutoffRepeat = std::chrono::seconds(30);
inline constexpr auto kHealthLook = std::chrono::seconds(2);

// What a watcher keeps of the app: its own copies, never the start's stack.
struct WatchTarget {
    std::shared_ptr<AppState> state;
    platform::Desktop* desktop = nullptr;  // lives as long as the process
    std::string local_id;
    std::shared_ptr<Wakeup> wakeup;
    std::shared_ptr<WatchClock> clock;
};

void enforce_duration_cap(SharedFlag stop, SharedFlag cutoff, std::shared_ptr<Wakeup> wakeup,
                          std::shared_ptr<WatchClock> clock);
void announce_cutoff(const WatchTarget& t);
void watch_track_health(const WatchTarget& t);

// "De microfoon" for "mic", "Het computergeluid" for any other track.
std::string track_label(const std::string& track);

}  // namespace morquel::audio
