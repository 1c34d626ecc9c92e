#pragma once
// One track's writer: takes the 16 kHz blocks of its source and appends them to
// the track's WAV file, cuts pauses out, fills time without audio with silence
// where the track's clock requires it, tears a failed source down and rebuilds
// it, keeps the header current and the file synced, and answers the file's
// path at the stop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/source.hpp"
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
    // The computer sound: a wall clock pads it, no outage clock.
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

// The one-shot start report from a writer to the start task.
struct StartReportState {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    bool closed = false;  // the writer dropped its end without answering
    std::optional<std::string> failure;
};

class StartReportSender {
public:
    explicit StartReportSender(std::shared_ptr<StartReportState> s) : s_(std::move(s)) {}
    StartReportSender(StartReportSender&& o) noexcept = default;
    StartReportSender& operator=(StartReportSender&&) noexcept = default;
    ~StartReportSender();
    void success();
    void failure(std::string text);
    bool sent() const { return sent_; }

private:
    void send(std::optional<std::string> failure);
    std::shared_ptr<StartReportState> s_;
    bool sent_ = false;
};

struct StartAnswer {
    enum class Kind { Success, Failure, NoAnswer } kind;
    std::string failure;  // for Failure
};
StartAnswer wait_start_report(StartReportState& s, TimePoint deadline);

// The moment a recording's time line begins, shared by all its tracks: the
// first track to capture a sample fixes it, and every track places its
// samples by their capture time relative to it, so one moment lies at the
// same sample in each track however late a track's source started.
class RecordingTimeline {
public:
    // The origin; fixed at `candidate` when no track has fixed it yet.
    TimePoint origin_or(TimePoint candidate) {
        std::lock_guard g(m_);
        if (!origin_) origin_ = candidate;
        return *origin_;
    }
    // The track that fixed the origin learns, from later blocks, that its
    // first sample was captured earlier than its first block told.
    void move_earlier(TimePoint t) {
        std::lock_guard g(m_);
        if (origin_ && t < *origin_) origin_ = t;
    }

private:
    std::mutex m_;
    std::optional<TimePoint> origin_;
};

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

// Samples of silence owed before `n` new samples so the track keeps up with a
// clock that counts `rate` samples per second from `base`. Up to 100 ms of lag
// is let be; beyond that the track is brought back exactly to the clock.
struct SampleClock {
    TimePoint base;
    uint64_t written = 0;
    uint32_t rate = kTargetRate;
};
uint64_t silence_gap(SampleClock& clock, TimePoint now, uint64_t n);

// A block whose capture time puts it this close to where the track ends is
// taken as following on: capture times jitter by a few milliseconds, and
// filling or cutting such slivers would click.
inline constexpr Duration kPlacementSlack = std::chrono::milliseconds(20);
// A fragment can come this late at most; a block whose capture time lies
// further back than that is from a source whose clock has not yet caught up
// with a stretch in which it captured nothing, and follows on after the
// silence padded for that stretch.
inline constexpr Duration kLateFragmentLimit = std::chrono::seconds(2);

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
