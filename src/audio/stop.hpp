#pragma once
// Stopping the running recording: the slot is emptied at once (a new recording
// may start), the writers finish their files, and the tracks go into the vault.
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/shell/app_state.hpp"
#include "sync/recording_meta.hpp"

namespace morquel {

inline constexpr const char* kNoTrackText = "geen enkel audiospoor kon worden opgenomen";
// When no writer finished but audio did reach the disk: nothing is lost, and
// saying so matters more than the failure.
inline constexpr const char* kAudioKeptText =
    "de opname kon niet worden afgerond; het opgenomen geluid blijft op dit apparaat staan en gaat in de "
    "wachtrij zodra het weer kan worden opgeslagen";

// A recording whose writers have finished, ready for the vault.
struct StoppedRecording {
    std::string local_id;
    RecordingMeta meta;
    std::string started_at;
    double duration_sec = 0.0;
    bool afgekapt = false;
    std::filesystem::path work_dir;
    std::vector<std::string> recorded_files;  // "mic.wav", … in start order
    std::vector<std::string> failed_tracks;   // track names in start order
    // The files of writers that failed mid-recording but left audio behind (a
    // full disk), headers repaired, in start order: part of this recording,
    // stored beside the recorded files.
    std::vector<std::string> kept_files;
};

// Takes the recording out of the slot (setting `finalising`, clearing
// `recording_active`), stops and joins its writers, ends the tracks that ran
// from start to stop at the same sample (silence at the end of the shorter
// ones) and sets the tray back.
// `finalising` stays set for the caller, except on the first two errors
// ("state vergrendeld", "er loopt geen opname"), which leave it alone. Kept
// files are only gathered when some writer finished; otherwise the whole
// working folder waits for the sync pass's step for left folders.
Result<StoppedRecording> stop_recording_tracks(App& app);

}  // namespace morquel
