#include "audio/track_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
        // The computer's sound starts after the microphone's first block; its
        // wall clock counts from the recording's start, so the time before its
        // first sample is padded and each moment lies where it does on the
        // microphone's track.
        if (in_.config.is_system) wall_ = SampleClock{timeline_->origin_or(now), 0, in_.config.sample_rate};
        last_block_ = last_rewrite_ = last_sync_ = now;

        for (;;) {
            bool paused = in_.paused->load();
            now = clock_->now();
            follow_origin();
            if (paused && !pause_start_) pause_start_ = now;
            if (!paused && pause_start_) {
                shift_clocks(now - *pause_start_);
                silence_start_.reset();
                pause_start_.reset();
            }

            if (cur_) {
                TimePoint wait_start = clock_->now();
                Block block;
                CaptureStamp captured;
                auto got = clock_->recv_until(cur_->rx, wait_start + 100ms, block, &captured);
                if (got == BlockReceiver::Outcome::Block) {
                    TimePoint arrival = clock_->now();
                    // Before the start report: the start opens the next track
                    // only then, and its time line must begin here.
                    if (!wall_ && !first_capture_) claim_origin(captured.value_or(arrival));
                    if (!report_.sent()) report_.success();
                    last_block_ = arrival;
                    in_.flags->delivered.fetch_add(block.size(), std::memory_order_relaxed);
                    note_peak(block, arrival);
                    if (paused) {
                        started_ = true;
                        if (in_.stop->load()) return stop();
                        continue;
                    }
                    if (carry_) {
                        uint64_t gap = silence_gap(*carry_, arrival, block.size());
                        carry_.reset();
                        MQ_CHECK(write_silence(gap));
                    }
                    if (in_.config.supervised) detect_silence(block, arrival);
                    if (wall_) {
                        MQ_CHECK(write_on_wall(block, captured, arrival, arrival - wait_start >= 20ms));
                    } else {
                        MQ_CHECK(write_following(block, captured, arrival));
                    }
                    started_ = true;
                } else if (got == BlockReceiver::Outcome::Timeout) {
                    in_.flags->peak.store(0);
                    if (wall_ && !paused) MQ_CHECK(pad_wall(clock_->now()));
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
                if (!paused) {
                    if (wall_) MQ_CHECK(pad_wall(now));
                    if (outage_clock_) MQ_CHECK(pad(*outage_clock_, now));
                }
                bool rebuilt = false;
                if (now >= outage_->next_attempt) rebuilt = rebuild(now, paused);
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

    void shift_clocks(Duration d) {
        // The time line's origin stays; after a pause, capture times are
        // measured against it from later on.
        owns_origin_ = false;
        wall_shift_ += d;
        if (wall_) wall_->base += d;
        if (outage_clock_) outage_clock_->base += d;
        if (carry_) carry_->base += d;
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
    Status pad(SampleClock& c, TimePoint now) { return write_silence(silence_gap(c, now, 0)); }

    // Silence the wall clock owes up to now. It stands for sound not yet
    // arrived, so a late fragment may still take its place.
    Status pad_wall(TimePoint now) { return pad_wall_by(silence_gap(*wall_, now, 0)); }
    Status pad_wall_by(uint64_t n) {
        MQ_CHECK(write_silence(n));
        padded_tail_ += n;
        return {};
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

    // A block of a track that follows on: written as it comes. Its capture
    // time, less the samples before it, is when the track's first sample
    // was captured; the earliest such moment is the best one, as a block can
    // only come late, never early.
    Status write_following(const Block& block, const CaptureStamp& captured, TimePoint arrival) {
        if (!placed_first_) MQ_CHECK(place_first(captured.value_or(arrival)));
        if (owns_origin_ && captured) {
            const auto before = std::chrono::duration_cast<Duration>(
                std::chrono::duration<double>(static_cast<double>(file_->samples_written()) / in_.config.sample_rate));
            timeline_->move_earlier(*captured - before);
        }
        return write_samples(block);
    }

    // The wall clock counts from the time line's origin, which the first
    // track may still move earlier, and the pauses cut out so far.
    void follow_origin() {
        if (wall_) wall_->base = timeline_->origin_or(wall_->base - wall_shift_) + wall_shift_;
    }

    int64_t slack_samples() const {
        return static_cast<int64_t>(in_.config.sample_rate) * kPlacementSlack.count() /
               std::chrono::duration_cast<Duration>(1s).count();
    }

    // A block of the wall-clocked track. With its capture time it goes where
    // that time lies: silence fills the time before it, a fragment that comes
    // late takes the place of the silence padded for its time instead of
    // being added after it, and one whose time lies over sound already
    // written follows on after it. Without one, it follows on after the wall clock's padding.
    Status write_on_wall(Block& block, const CaptureStamp& captured, TimePoint arrival, bool waited) {
        if (!captured) {
            if (waited) MQ_CHECK(pad_wall_by(silence_gap(*wall_, arrival, block.size())));
            wall_->written += block.size();
            padded_tail_ = 0;
            return write_samples(block);
        }
        const uint64_t w = wall_->written;
        const uint64_t audio_end = w - std::min(padded_tail_, w);
        const int64_t d = position_of(*wall_, std::min(*captured, arrival)) - static_cast<int64_t>(audio_end);
        // Sound is never left out: a block whose time lies over sound already
        // written follows on after it.
        uint64_t at = audio_end;
        if (d > slack_samples()) at = audio_end + static_cast<uint64_t>(d);
        const int64_t limit = static_cast<int64_t>(in_.config.sample_rate) *
                              std::chrono::duration_cast<std::chrono::milliseconds>(kLateFragmentLimit).count() / 1000;
        if (static_cast<int64_t>(w) - (static_cast<int64_t>(audio_end) + d) > limit) at = w;
        if (at > w) {
            MQ_CHECK(pad_wall_by(at - w));
            wall_->written = at;
        }
        std::span<const int16_t> rest(block.data(), block.size());
        const uint64_t tail = wall_->written - at;  // padding the block lands on
        const size_t over = static_cast<size_t>(std::min<uint64_t>(rest.size(), tail));
        if (over > 0) {
            if (auto st = file_->overwrite(at, rest.first(over)); !st)
                return std::move(st).error().context("WAV-sample schrijven");
        }
        if (over < rest.size()) {
            if (auto st = file_->append(rest.subspan(over)); !st)
                return std::move(st).error().context("WAV-sample schrijven");
        }
        const uint64_t end = at + rest.size();
        if (end >= wall_->written) {
            wall_->written = end;
            padded_tail_ = 0;
        } else {
            padded_tail_ = wall_->written - end;
        }
        return {};
    }

    // A drained block: the wall clock places it, any other track appends it.
    Status write_drained(Block& b, const CaptureStamp& captured, TimePoint now) {
        if (wall_) return write_on_wall(b, captured, now, false);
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
        owns_origin_ = false;  // the next source's blocks follow the outage's silence
        carry_.reset();
        if (!in_.config.is_system)
            outage_clock_ =
                SampleClock{paused && pause_start_ ? *pause_start_ : last_block_, 0, in_.config.sample_rate};
        outage_ = Outage{reason, now, now + 1s, 1s};
        in_.flags->silent.store(false);
        in_.flags->peak.store(0);
        silence_start_.reset();
        return {};
    }

    bool rebuild(TimePoint now, bool paused) {
        auto opened = open_source();
        if (!opened.ok()) {
            if (outage_->backoff == 1s)
                log::warn(log::source::kRecorder,
                          "spoor " + name() + ": bron nog niet terug: " + opened.error().full());
            outage_->next_attempt = now + outage_->backoff;
            outage_->backoff = std::min<Duration>(outage_->backoff * 2, 5s);
            return false;
        }
        if (!paused && outage_clock_) {
            // Padding failures surface at the next write; a rebuild stays a rebuild.
            pad_status_ = pad(*outage_clock_, now);
        }
        if (in_.flags->lost.exchange(false))
            log::warn(log::source::kRecorder,
                      "spoor " + name() + " hersteld na " + fixed_decimals(seconds(now - outage_->start), 1) + " s");
        else
            log::info(log::source::kRecorder, "spoor " + name() + ": bron opnieuw opgebouwd (" + outage_->reason + ")");
        carry_ = outage_clock_;
        outage_clock_.reset();
        cur_.emplace(std::move(*opened));
        outage_.reset();
        last_block_ = now;
        silence_start_.reset();
        return true;
    }

    Status periodic() {
        MQ_CHECK(std::exchange(pad_status_, Status{}));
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
        follow_origin();
        if (pause_start_) {
            shift_clocks(now - *pause_start_);
            pause_start_.reset();
        }
        if (rx) {
            CaptureStamp captured;
            while (auto b = rx->try_recv(&captured)) {
                if (paused) continue;
                if (carry_) {
                    MQ_CHECK(write_silence(silence_gap(*carry_, now, b->size())));
                    carry_.reset();
                }
                MQ_CHECK(write_drained(*b, captured, now));
            }
        }
        if (!paused) {
            if (wall_) MQ_CHECK(pad_wall(now));
            if (outage_clock_) MQ_CHECK(pad(*outage_clock_, now));
            if (carry_) MQ_CHECK(pad(*carry_, now));
        }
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
    std::optional<SampleClock> wall_, outage_clock_, carry_;
    std::optional<TimePoint> pause_start_, silence_start_;
    TimePoint last_block_{}, last_rewrite_{}, last_sync_{}, peak_window_{};
    uint16_t peak_ = 0;
    bool started_ = false;
    bool started_capture_ = false;
    bool placed_first_ = false;
    bool owns_origin_ = false;
    std::optional<TimePoint> first_capture_;  // of the microphone's first block
    TimePoint origin_{};                      // the time line's, as the microphone found it
    Duration wall_shift_{};                   // the pauses cut out of the wall clock so far
    // Samples at the wall-clocked track's end that are padding, not sound.
    uint64_t padded_tail_ = 0;
    Status pad_status_;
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
