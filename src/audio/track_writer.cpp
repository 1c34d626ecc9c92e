#include "audio/track_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/track_placement.hpp"
#include "audio/wav.hpp"
#include "lib/base/log.hpp"
#include "lib/base/number_text.hpp"
#include "lib/base/runtime.hpp"

namespace morquel::audio {
namespace {

using namespace std::chrono_literals;

class RealClock final : public WriterClock {
public:
    TimePoint now() override { return Clock::now(); }
    BlockReceiver::Outcome recv_until(BlockReceiver& rx, TimePoint deadline, Block& out,
                                      CaptureStamp* captured) override {
        return rx.recv_until(deadline, out, captured);
    }
    void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

struct Current {
    SourceHandle handle;
    BlockReceiver rx;
    StreamErrorFlag error;
};

struct Outage {
    std::string reason;
    TimePoint start;
    TimePoint next_attempt;
    Duration backoff;
};

class Writer {
public:
    Writer(WriterInputs in, StartReportSender report)
        : in_(std::move(in)),
          report_(std::move(report)),
          clock_(in_.clock ? in_.clock : real_writer_clock()),
          timeline_(in_.timeline ? in_.timeline : std::make_shared<RecordingTimeline>()) {}

    Result<std::filesystem::path> run() {
        auto r = run_inner();
        if (!r.ok() && started_capture_) {
            // A writer that ends mid-recording could not write (a full disk):
            // the source is fine, so this is no lost microphone. The health
            // watcher tells the user; the file keeps what was written, and the
            // sync pass brings it into the vault once the recording is over.
            log::error(log::source::kRecorder, "spoor " + name() + " kan niet verder worden opgeslagen: " +
                                                   r.error().full() + "; wat tot nu toe is opgenomen blijft bewaard");
            in_.flags->write_failed.store(true);
        }
        return r;
    }

private:
    const std::string& name() const { return in_.config.name; }

    Result<std::filesystem::path> run_inner() {
        // 1. start
        auto created = wav::FileWriter::create(in_.path);
        if (!created.ok()) {
            Error e = std::move(created).error().context("WAV maken: " + in_.path.string());
            report_.failure(e.full());
            return e;
        }
        file_.emplace(std::move(*created));
        auto opened = open_source();
        if (!opened.ok()) {
            report_.failure(opened.error().full());
            // A header-only file would look like a track to crash recovery.
            file_->close();
            file_.reset();
            ::unlink(in_.path.c_str());
            return std::move(opened).error();
        }
        cur_.emplace(std::move(*opened));
        started_capture_ = true;
        if (!in_.config.supervised) {
            report_.success();
            started_ = true;
        }
        TimePoint now = clock_->now();
        start_ = now;
        // The computer's sound starts after the microphone's first block; it
        // is placed on the recording's time line from its start, so the time
        // before its first sample is padded and each moment lies where it
        // does on the microphone's track.
        if (in_.config.is_system) begin_placement();
        last_block_ = last_rewrite_ = last_sync_ = now;

        for (;;) {
            bool paused = in_.paused->load();
            now = clock_->now();
            see_pause(paused, now);

            if (cur_) {
                TimePoint wait_start = clock_->now();
                Block block;
                CaptureStamp captured;
                auto got = clock_->recv_until(cur_->rx, wait_start + 100ms, block, &captured);
                if (got == BlockReceiver::Outcome::Block) {
                    TimePoint arrival = clock_->now();
                    // Before the start report: the start opens the next track
                    // only then, and its time line must begin here.
                    if (!place_ && !first_capture_) claim_origin(captured.value_or(arrival));
                    if (!report_.sent()) report_.success();
                    last_block_ = arrival;
                    in_.flags->delivered.fetch_add(block.size(), std::memory_order_relaxed);
                    note_peak(block, arrival);
                    if (paused || in_pause(captured)) {
                        started_ = true;
                        if (in_.stop->load()) return stop();
                        continue;
                    }
                    if (in_.config.supervised) detect_silence(block, arrival);
                    if (place_) {
                        MQ_CHECK(write_placed(block, captured, arrival, arrival - wait_start >= 20ms));
                    } else {
                        MQ_CHECK(write_following(block, captured, arrival));
                    }
                    started_ = true;
                } else if (got == BlockReceiver::Outcome::Timeout) {
                    in_.flags->peak.store(0);
                    if (place_ && !paused) MQ_CHECK(pad_placed(clock_->now()));
                } else {
                    if (in_.stop->load()) return stop();
                    MQ_CHECK(lose("de bron heeft de verbinding verbroken", paused));
                    MQ_CHECK(periodic());
                    continue;
                }
                now = clock_->now();
                if (in_.stop->load()) return stop();
                if (cur_->error->load()) {
                    MQ_CHECK(lose("de audiostream meldde een fout", paused));
                } else if (in_.config.supervised && started_ && !paused && now - last_block_ >= 5s) {
                    MQ_CHECK(lose("geen geluid meer ontvangen", paused));
                }
                MQ_CHECK(periodic());
            } else {
                clock_->sleep_for(100ms);
                if (in_.stop->load()) return stop();
                now = clock_->now();
                if (!paused && place_) MQ_CHECK(pad_placed(now));
                bool rebuilt = false;
                if (now >= outage_->next_attempt) rebuilt = rebuild(now);
                if (!rebuilt && outage_ && now - outage_->start >= 2s && !in_.flags->lost.load()) {
                    report_track_lost(outage_->reason);
                    in_.flags->lost.store(true);
                }
                MQ_CHECK(periodic());
            }
        }
    }

    Result<Current> open_source() {
        auto [tx, rx] = make_block_channel();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        MQ_TRY(auto handle, in_.config.source(std::move(tx), flag));
        return Current{std::move(handle), std::move(rx), std::move(flag)};
    }

    // Pauses are cut out of the recording's time line, not out of each
    // track: a track whose source opened during a pause, or after one,
    // leaves out all of it just as the tracks that saw it begin.
    void see_pause(bool paused, TimePoint now) {
        timeline_->note_paused(paused, now);
        if (paused && !pause_seen_) {
            pause_seen_ = true;
            // The time line's origin stays; after a pause, the microphone
            // too is placed by when its blocks were captured.
            owns_origin_ = false;
            if (!place_) begin_placement();
        }
        if (!paused && pause_seen_) {
            pause_seen_ = false;
            silence_start_.reset();
        }
    }

    // Sound captured while the recording was paused is left out, however
    // late it comes and whichever track saw the pause first.
    bool in_pause(const CaptureStamp& captured) { return captured && timeline_->paused_at(*captured); }

    // From here on the track's blocks are placed by their capture time: from
    // its start for the computer's sound, after its first pause or outage
    // for the microphone.
    void begin_placement() {
        const TimePoint origin = timeline_->origin_or(first_capture_ ? *first_capture_ : start_);
        place_ = start_placement(origin, file_->samples_written(), in_.config.sample_rate);
    }

    void detect_silence(const Block& block, TimePoint arrival) {
        bool sound = std::any_of(block.begin(), block.end(), [](int16_t s) { return s != 0; });
        if (sound) {
            silence_start_.reset();
            if (in_.flags->silent.exchange(false))
                log::info(log::source::kRecorder, "spoor " + name() + ": de microfoon levert weer geluid");
            return;
        }
        if (!silence_start_) silence_start_ = arrival;
        if (arrival - *silence_start_ >= 3s && !in_.flags->silent.exchange(true))
            log::warn(log::source::kRecorder,
                      "spoor " + name() + ": de microfoon levert alleen stilte (gedempt of geblokkeerd?)");
    }

    // Published once per 100 ms window, so a meter asking at any rate sees a
    // recent peak rather than whichever single block came last.
    void note_peak(const Block& block, TimePoint arrival) {
        for (int16_t s : block) peak_ = std::max(peak_, static_cast<uint16_t>(std::abs(static_cast<int>(s))));
        if (arrival - peak_window_ < 100ms) return;
        in_.flags->peak.store(peak_);
        peak_ = 0;
        peak_window_ = arrival;
    }

    Status write_silence(uint64_t n) {
        if (n == 0) return {};
        if (auto s = file_->append_silence(n); !s) return std::move(s).error().context("stilte schrijven");
        return {};
    }
    Status write_samples(const Block& b) {
        if (auto s = file_->append(b); !s) return std::move(s).error().context("WAV-sample schrijven");
        return {};
    }
    // The placement's clock counts the time line's samples up to now: from
    // its origin, which the first track may still move earlier, less the
    // pauses.
    void follow_timeline(TimePoint now) { place_->clock.base = now - timeline_->recorded_until(now); }

    // Silence the time line owes the track up to now. It stands for sound
    // not yet arrived, so a late fragment may still take its place.
    Status pad_placed(TimePoint now) { return pad_placed_before(now, 0); }
    // The same before `n` new samples.
    Status pad_placed_before(TimePoint now, uint64_t n) {
        follow_timeline(now);
        SampleClock owed = place_->clock;  // the padding counts itself in
        return pad_placement(*place_, *file_, silence_gap(owed, now, n));
    }

    // The microphone's first block, when it comes: the time line begins with
    // it unless another track began it before. The track that begins it goes
    // on telling it when its first sample was really captured.
    void claim_origin(TimePoint captured) {
        first_capture_ = captured;
        origin_ = timeline_->origin_or(captured);
        owns_origin_ = origin_ == captured;
    }

    // The microphone's first written block: a track that starts after the
    // recording's start begins with silence for the time between.
    Status place_first(TimePoint captured) {
        placed_first_ = true;
        if (!first_capture_) claim_origin(captured);
        const int64_t at = position_of(SampleClock{origin_, 0, in_.config.sample_rate}, *first_capture_);
        if (at <= slack_samples()) return {};
        return write_silence(static_cast<uint64_t>(at));
    }

    // A block of the microphone's first run: written as it comes. Early in
    // the run, its capture time less the samples before it is when the
    // track's first sample was captured; the earliest such moment is the
    // best one, as a block can only come late, never early. A block captured
    // later than the track's end (its source captured nothing for a while)
    // ends the run: from then on the track is placed by capture time.
    Status write_following(const Block& block, const CaptureStamp& captured, TimePoint arrival) {
        if (!placed_first_) {
            if (!first_capture_) claim_origin(captured.value_or(arrival));
            // Another track began the time line: this one's first block can
            // only tell where it lies, and may have come late, so the track is
            // placed by capture time from the start, where its later blocks
            // move a late first run back, as the computer's sound is.
            if (!owns_origin_ && captured) {
                placed_first_ = true;
                begin_placement();
                return write_placed(block, captured, arrival, false);
            }
            MQ_CHECK(place_first(captured.value_or(arrival)));
        }
        if (!captured) return write_samples(block);
        const uint64_t written = file_->samples_written();
        const uint32_t rate = in_.config.sample_rate;
        if (owns_origin_ && written < static_cast<uint64_t>(rate) * kMovableRun / 1s) {
            const auto before = std::chrono::duration_cast<Duration>(
                std::chrono::duration<double>(static_cast<double>(written) / rate));
            timeline_->move_earlier(*captured - before);
        }
        const int64_t at = timeline_position(*timeline_, std::min(*captured, arrival), rate);
        if (at - static_cast<int64_t>(written) > slack_samples()) {
            owns_origin_ = false;
            begin_placement();
            return write_placed(block, captured, arrival, false);
        }
        return write_samples(block);
    }

    int64_t slack_samples() const {
        return static_cast<int64_t>(in_.config.sample_rate) * kPlacementSlack.count() /
               std::chrono::duration_cast<Duration>(1s).count();
    }

    // A block of a placed track goes where its capture time lies on the time
    // line. Without one, it follows on after the padding (padded up to its
    // arrival when the writer waited for it).
    Status write_placed(const Block& block, const CaptureStamp& captured, TimePoint arrival, bool waited) {
        if (!captured) {
            if (waited) MQ_CHECK(pad_placed_before(arrival, block.size()));
            return append_block(*place_, *file_, block);
        }
        const int64_t at = timeline_position(*timeline_, std::min(*captured, arrival), in_.config.sample_rate);
        return place_block(*place_, *file_, block, at);
    }

    // A drained block: a placed track places it, the microphone's first run
    // appends it.
    Status write_drained(Block& b, const CaptureStamp& captured, TimePoint now) {
        if (in_pause(captured)) return {};
        if (place_) return write_placed(b, captured, now, false);
        return write_following(b, captured, now);
    }

    void report_track_lost(const std::string& reason) {
        if (!in_.flags->ever_lost.exchange(true))
            log::error(log::source::kRecorder, "spoor " + name() + " is weggevallen: " + reason);
    }

    Status lose(const std::string& reason, bool paused) {
        TimePoint now = clock_->now();
        Current old = std::move(*cur_);
        cur_.reset();
        old.handle.stream.reset();  // the stream stops before we drain it
        CaptureStamp captured;
        while (auto b = old.rx.try_recv(&captured)) {
            if (paused) continue;
            MQ_CHECK(write_drained(*b, captured, now));
        }
        log::warn(log::source::kRecorder, "spoor " + name() + ": " + reason + "; Morquel probeert de bron opnieuw");
        report_track_lost(reason);
        // The next source's blocks are placed by their capture time, after
        // the silence padded for the outage.
        owns_origin_ = false;
        if (!place_) begin_placement();
        outage_ = Outage{reason, now, now + 1s, 1s};
        in_.flags->silent.store(false);
        in_.flags->peak.store(0);
        silence_start_.reset();
        return {};
    }

    bool rebuild(TimePoint now) {
        auto opened = open_source();
        if (!opened.ok()) {
            if (outage_->backoff == 1s)
                log::warn(log::source::kRecorder,
                          "spoor " + name() + ": bron nog niet terug: " + opened.error().full());
            outage_->next_attempt = now + outage_->backoff;
            outage_->backoff = std::min<Duration>(outage_->backoff * 2, 5s);
            return false;
        }
        if (in_.flags->lost.exchange(false))
            log::warn(log::source::kRecorder,
                      "spoor " + name() + " hersteld na " + fixed_decimals(seconds(now - outage_->start), 1) + " s");
        else
            log::info(log::source::kRecorder, "spoor " + name() + ": bron opnieuw opgebouwd (" + outage_->reason + ")");
        cur_.emplace(std::move(*opened));
        outage_.reset();
        last_block_ = now;
        silence_start_.reset();
        return true;
    }

    Status periodic() {
        TimePoint now = clock_->now();
        if (now - last_rewrite_ < 10s) return {};
        last_rewrite_ = now;
        if (auto s = file_->update_header(); !s) return std::move(s).error().context("WAV tussentijds wegschrijven");
        if (now - last_sync_ >= 60s) {
            last_sync_ = now;
            (void)file_->sync();
        }
        return {};
    }

    Result<std::filesystem::path> stop() {
        std::optional<BlockReceiver> rx;
        if (cur_) {
            cur_->handle.stream.reset();
            rx.emplace(std::move(cur_->rx));
            cur_.reset();
        }
        bool paused = in_.paused->load();
        TimePoint now = clock_->now();
        timeline_->note_paused(paused, now);
        if (rx) {
            CaptureStamp captured;
            while (auto b = rx->try_recv(&captured)) {
                if (paused) continue;
                MQ_CHECK(write_drained(*b, captured, now));
            }
        }
        if (!paused && place_) MQ_CHECK(pad_placed(now));
        if (auto s = file_->update_header(); !s) return std::move(s).error().context("WAV afronden");
        (void)file_->sync();
        file_->close();
        file_.reset();
        return in_.path;
    }

    WriterInputs in_;
    StartReportSender report_;
    std::shared_ptr<WriterClock> clock_;
    std::shared_ptr<RecordingTimeline> timeline_;
    std::optional<wav::FileWriter> file_;
    std::optional<Current> cur_;
    std::optional<Outage> outage_;
    std::optional<Placement> place_;  // the track is placed by capture time
    std::optional<TimePoint> silence_start_;
    TimePoint start_{}, last_block_{}, last_rewrite_{}, last_sync_{}, peak_window_{};
    uint16_t peak_ = 0;
    bool started_ = false;
    bool started_capture_ = false;
    bool placed_first_ = false;
    bool owns_origin_ = false;
    bool pause_seen_ = false;
    std::optional<TimePoint> first_capture_;  // of the microphone's first block
    TimePoint origin_{};                      // the time line's, as the microphone found it
};

}  // namespace

std::shared_ptr<WriterClock> real_writer_clock() {
    static auto clock = std::make_shared<RealClock>();
    return clock;
}

Result<std::filesystem::path> run_track_writer(WriterInputs inputs, StartReportSender report) {
    return Writer(std::move(inputs), std::move(report)).run();
}

// ---- thread -----------------------------------------------------------------------

WriterThread spawn_track_writer(WriterInputs inputs, StartReportSender report) {
    auto outcome = std::make_shared<WriterOutcome>();
    std::string thread_name = "morquel-audio-" + inputs.config.name;
    std::thread t([outcome, thread_name, in = std::move(inputs), rep = std::move(report)]() mutable {
        set_thread_name(thread_name.c_str());
        try {
            auto r = run_track_writer(std::move(in), std::move(rep));
            std::lock_guard g(outcome->m);
            outcome->result.emplace(std::move(r));
        } catch (...) {
            std::lock_guard g(outcome->m);
            outcome->panicked = true;
        }
    });
    return WriterThread{std::move(t), std::move(outcome)};
}

}  // namespace morquel::audio
