#pragma once
// One track's writer: takes the 16 kHz blocks of its source and writes them to
// the track's WAV file where the recording's time line puts them (see
// track_placement), leaves pauses out, tears a failed source down and rebuilds
// it, keeps the header current and the file synced, and answers the file's
// path at the stop.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/source.hpp"
#include "audio/start_report.hpp"
#include "audio/track_timeline.hpp"
#include "audio/writer_clock.hpp"
#include "lib/base/error.hpp"

namespace morquel::audio {

struct TrackConfig {
    std::string name;  // "mic" or "system"
    std::string file;  // "mic.wav" or "system.wav"
    SourceFactory source;
    uint32_t sample_rate = kTargetRate;
    // The microphone: start report at the first block, silence detection, the
    // five-second no-data check, and a start failure ends the recording.
    bool supervised = false;
    // The computer sound: placed by capture time on the recording's time
    // line from its start (the microphone only after its first pause, outage
    // or stall).
    bool is_system = false;
};

// What the health watcher and the stop read of a track.
struct TrackFlags {
    // The loudest sample of the last 100 ms (0..32768), for the level meter.
    std::atomic<uint16_t> peak{0};
    // Samples the source has handed over, padding left out. The source hands
    // them over in order, so once this has grown past a point, everything
    // played before that point has reached the writer.
    std::atomic<uint64_t> delivered{0};
    std::atomic<bool> ever_lost{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> silent{false};
    // The writer could not write any more (a full disk) and has ended; what it
    // wrote stays in the working folder.
    std::atomic<bool> write_failed{false};
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct WriterInputs {
    TrackConfig config;
    std::filesystem::path path;
    SharedFlag stop;
    SharedFlag paused;
    std::shared_ptr<TrackFlags> flags;
    std::shared_ptr<WriterClock> clock;           // null: the real clock
    std::shared_ptr<RecordingTimeline> timeline;  // null: a time line of the track's own
};

// Runs on the track's own thread until the stop flag or a fatal error.
Result<std::filesystem::path> run_track_writer(WriterInputs inputs, StartReportSender report);

// A writer thread and its result, which outlives the thread (a let-go writer
// owns everything it touches).
struct WriterOutcome {
    std::mutex m;
    std::optional<Result<std::filesystem::path>> result;
    bool panicked = false;
};
struct WriterThread {
    std::thread thread;
    std::shared_ptr<WriterOutcome> outcome;
};
// Starts "morquel-audio-<track>". Throws std::system_error when no thread can
// be made.
WriterThread spawn_track_writer(WriterInputs inputs, StartReportSender report);

}  // namespace morquel::audio
