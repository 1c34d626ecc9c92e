#pragma once
// The recorder: starting a recording (its tracks and watchers), pausing and
// resuming it, and its clock. The stop is audio/stop.hpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/recorder_slot.hpp"
#include "audio/track_writer.hpp"
#include "audio/watch_clock.hpp"
#include "lib/base/error.hpp"
#include "lib/base/guarded.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"
#include "sync/recording_meta.hpp"

namespace morquel {

struct PauseClock {
    std::optional<audio::TimePoint> pause_started;
    audio::Duration paused_total{};
};

struct TrackHandle {
    std::string name;
    audio::WriterThread thread;
    std::shared_ptr<audio::TrackFlags> flags;
};

struct ActiveRecording {
    std::filesystem::path work_dir;
    std::vector<TrackHandle> tracks;   // in start order, microphone first
    audio::TimePoint capture_started;  // the 3-hour cap counts from here, pauses included
    audio::TimePoint clock_start;      // the recording clock counts from here
    audio::SharedFlag stop_flag;
    audio::SharedFlag cutoff_flag;
    audio::SharedFlag paused_flag;
    Guarded<PauseClock> pause_clock;
    std::shared_ptr<audio::Wakeup> wakeup;  // fired by the stop
    std::shared_ptr<audio::WatchClock> clock;
    // The writers' time line and the clock they live by (null: the real
    // one): a pause is marked on it the moment it is made.
    std::shared_ptr<audio::RecordingTimeline> timeline;
    std::shared_ptr<audio::WriterClock> writer_clock;
};

struct StartedRecording {
    std::string local_id;
    bool capture_system = false;
};
Json started_recording_to_json(const StartedRecording& s);

inline constexpr const char* kUpdateInstallingText = "Morquel wordt bijgewerkt en herstart zo; neem daarna op.";
inline constexpr const char* kStateLockedText = "state vergrendeld";
inline constexpr const char* kAlreadyRecordingText = "er loopt al een opname";
inline constexpr const char* kNotRecordingText = "er loopt geen opname";

// The two answers that leave a running stop alone, told apart by kind: the
// quit path waits for another thread's stop on `NotRecording`.
struct RecorderUnavailable : ErrorKind {};
struct NotRecording : ErrorKind {};
inline Error recorder_unavailable() { return Error::of_kind(kStateLockedText, RecorderUnavailable{}); }
inline Error not_recording() { return Error::of_kind(kNotRecordingText, NotRecording{}); }

// The blocking start behind `start_recording`: `mic` is the label of the
// chosen microphone (blank or absent: the default one).
Result<StartedRecording> start_recording_capture(App& app, const RecordingMeta& meta,
                                                 const std::optional<std::string>& mic);

audio::TrackConfig make_track_config(platform::AudioHost* host, const std::string& name, const std::string& file,
                                     bool is_system, bool supervised, const std::optional<std::string>& device);
bool has_system_track(const std::vector<TrackHandle>& tracks);

// The recording clock in seconds, pauses excluded (recorder lock held).
double compute_recording_elapsed(ActiveRecording& rec);

// Under the recorder lock: true when paused just now / resumed just now.
Result<bool> pause_recording(App& app);
Result<bool> resume_recording(App& app);

// What `recording_status` shows of the running recording.
struct RecorderStatus {
    bool active = false;
    std::optional<std::string> local_id;
    double elapsed_sec = 0.0;
    bool paused = false;
    double level = 0.0;  // the microphone's recent peak, 0..1
};
Result<RecorderStatus> recorder_status(App& app);

// Watcher threads of a recording that are still running (tests wait for 0).
int running_watchers();

}  // namespace morquel
