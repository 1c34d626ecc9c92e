/*
 * Starts a recording and handles its pause, resume and status. The recorder slot in AppState is
 * the shared state: a start holds its lock from the checks until a complete ActiveRecording is
 * stored, and the other calls reach it through with_recorder_slot. A start runs one writer thread
 * per planned track and waits for its report before going on to the next; a failed start leaves
 * the slot without a recording. Writers, watchers and the slot then share the same flags.
 */
#include "audio/recorder.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include "audio/source.hpp"
#include "audio/watchers.hpp"
#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "lib/base/runtime.hpp"
#include "lib/shell/setup.hpp"
#include "lib/shell/tray.hpp"
#include "platform/desktop.hpp"

namespace morquel {
namespace {

using namespace std::chrono_literals;
// Counted per track and not per start: a microphone that answers just in time leaves the system
// track its own 2 s.
constexpr auto kStartReportWait = 2s;

std::atomic<int> g_watchers{0};

class RealWatchClock final : public audio::WatchClock {
public:
    audio::TimePoint now() override { return audio::Clock::now(); }
    bool sleep(audio::Wakeup& wake, audio::Duration d) override { return wake.wait_for(d); }
};

// Starts a detached watcher thread that owns its inputs; a failure to start
// one is not the recording's failure.
template <class Fn>
void spawn_watcher(const char* name, Fn fn) {
    // Counted before the thread exists, so running_watchers never misses one that has started; the
    // thread takes itself off at its end. The name is kept as a bare pointer and must outlive the
    // thread, as the string literals passed here do.
    ++g_watchers;
    try {
        std::thread([name, fn = std::move(fn)]() mutable {
            set_thread_name(name);
            // An exception that left the thread function would end the whole process.
            try {
                fn();
            } catch (...) {
                log::error(log::source::kRecorder, std::string("bewaker ") + name + " stopte onverwacht");
            }
            --g_watchers;
        }).detach();
    } catch (const std::system_error&) {
        --g_watchers;
    }
}

// The supervised field decides what a failing source means: for a supervised track the whole start
// is given up, otherwise the start goes on without that track, or with it still starting.
struct PlannedTrack {
    std::string name, file;
    bool is_system, supervised;
    std::optional<std::string> device;
};

}  // namespace

namespace audio {
std::shared_ptr<WatchClock> real_watch_clock() {
    static auto c = std::make_shared<RealWatchClock>();
    return c;
}
RecorderTiming& recorder_timing() {
    static RecorderTiming t;
    return t;
}
}  // namespace audio

int running_watchers() { return g_watchers.load(); }

Json started_recording_to_json(const StartedRecording& s) {
    Json j = Json::object();
    j["local_id"] = s.local_id;
    j["capture_system"] = s.capture_system;
    return j;
}

audio::TrackConfig make_track_config(platform::AudioHost* host, const std::string& name, const std::string& file,
                                     bool is_system, bool supervised, const std::optional<std::string>& device) {
    audio::TrackConfig c;
    c.name = name;
    c.file = file;
    c.source = audio::make_source_factory({host, device, audio::kTargetRate, is_system});
    c.sample_rate = audio::kTargetRate;
    c.supervised = supervised;
    c.is_system = is_system;
    return c;
}

// Looks at the tracks that were kept, not at what was asked for: a system source that failed gives
// false, one that is only slow gives true.
bool has_system_track(const std::vector<TrackHandle>& tracks) {
    for (const auto& t : tracks)
        if (t.name == "system") return true;
    return false;
}

// Works in three stages under the recorder lock: check that a start is allowed, bring up the
// tracks one by one, then fill the slot. The microphone goes first and is required, so its failure
// ends the start before the system track is begun.
Result<StartedRecording> start_recording_capture(App& app, const RecordingMeta& meta,
                                                 const std::optional<std::string>& mic) {
    if (!app.state) return recorder_unavailable();
    AppState& state = *app.state;
    MQ_CHECK(second_instance_guard(state.is_primary));

    auto clock = audio::recorder_timing().watch ? audio::recorder_timing().watch : audio::real_watch_clock();
    auto writer_clock = audio::recorder_timing().writer;

    auto slot = state.recorder.lock();
    // Read under the recorder lock: an update that sets its flag and then
    // checks for a recording (under the same lock) can never pass a start.
    if (update_installing().load()) return Error(kUpdateInstallingText);
    if (slot.poisoned()) return recorder_unavailable();
    if (slot->active) return Error(kAlreadyRecordingText);

    const std::string local_id = std::to_string(get_unix_time_ms());
    const std::filesystem::path work_dir = state.data_dir / "recordings" / local_id;
    std::optional<std::string> device;
    if (mic) {
        std::string trimmed = audio::trim_unicode(*mic);
        if (!trimmed.empty()) device = trimmed;
    }
    std::vector<PlannedTrack> plan = {{"mic", "mic.wav", false, true, device}};
    if (meta.capture_system.value_or(true)) plan.push_back({"system", "system.wav", true, false, std::nullopt});

    if (auto made = make_owner_only_folder(work_dir); !made)
        return std::move(made).error().context("opnamemap maken: " + work_dir.string());

    auto stop_flag = audio::make_flag();
    auto paused_flag = audio::make_flag();
    auto timeline = std::make_shared<audio::RecordingTimeline>();

    // A writer that missed its deadline has answered = false; it may be stuck in its source, so
    // clean-up must not wait for it.
    struct Kept {
        TrackHandle handle;
        bool answered;
    };
    std::vector<Kept> kept;
    std::optional<Error> give_up;

    for (const auto& t : plan) {
        auto report = std::make_shared<audio::StartReportState>();
        auto flags = std::make_shared<audio::TrackFlags>();
        audio::WriterInputs in{make_track_config(app.audio, t.name, t.file, t.is_system, t.supervised, t.device),
                               work_dir / t.file,
                               stop_flag,
                               paused_flag,
                               flags,
                               writer_clock,
                               timeline};
        audio::WriterThread wt;
        try {
            wt = audio::spawn_track_writer(std::move(in), audio::StartReportSender(report));
        } catch (const std::system_error& e) {
            // A thread that cannot be created ends the start for either track, also the optional
            // system one.
            give_up = Error(e.what()).context("spoor-thread starten");
            break;
        }
        const auto& deadline = audio::recorder_timing().start_deadline;
        auto answer = audio::wait_start_report(
            *report, deadline ? deadline(kStartReportWait) : audio::Clock::now() + kStartReportWait);
        TrackHandle handle{t.name, std::move(wt), flags};
        if (answer.kind == audio::StartAnswer::Kind::Success) {
            kept.push_back({std::move(handle), true});
        } else if (answer.kind == audio::StartAnswer::Kind::NoAnswer) {
            Error e(t.name + ": de bron reageert niet op tijd — probeer het opnieuw, of kies een andere microfoon");
            // Kept before the supervised check so that clean-up also reaches this thread; an
            // unsupervised track stays in the recording and may still come up.
            kept.push_back({std::move(handle), false});
            if (t.supervised) {
                give_up = std::move(e);
                break;
            }
            log::warn(log::source::kRecorder, "spoor start traag: " + e.full());
        } else {
            Error e(t.name + ": " + answer.failure);
            if (t.supervised) {
                kept.push_back({std::move(handle), true});
                give_up = std::move(e);
                break;
            }
            log::warn(log::source::kRecorder, "spoor wordt overgeslagen: " + e.full());
            // The writer has ended or is ending on its own; it owns its state.
            handle.thread.thread.detach();
        }
    }

    if (give_up) {
        // The flag comes first because a writer that started well may run until it is told to
        // stop, and the join below would wait for it. Joining also lets those writers end before
        // the folder is removed.
        stop_flag->store(true);
        for (auto& k : kept) {
            if (k.answered)
                k.handle.thread.thread.join();
            else
                k.handle.thread.thread.detach();
        }
        (void)remove_folder_recursive(work_dir, "meta.json");
        return std::move(*give_up).context("opname niet gestart");
    }

    auto cutoff_flag = audio::make_flag();
    auto wakeup = std::make_shared<audio::Wakeup>();
    spawn_watcher("morquel-opnameduur", [stop_flag, cutoff_flag, wakeup, clock] {
        audio::enforce_duration_cap(stop_flag, cutoff_flag, wakeup, clock);
    });

    auto rec = std::make_shared<ActiveRecording>();
    rec->work_dir = work_dir;
    for (auto& k : kept) rec->tracks.push_back(std::move(k.handle));
    // Both times are taken after the wait for the tracks' reports, so a slow device does not add
    // to the elapsed time.
    rec->capture_started = clock->now();
    rec->clock_start = clock->now();
    rec->stop_flag = stop_flag;
    rec->cutoff_flag = cutoff_flag;
    rec->paused_flag = paused_flag;
    rec->wakeup = wakeup;
    rec->clock = clock;
    rec->timeline = timeline;
    rec->writer_clock = writer_clock;

    StartedRecording answer{local_id, has_system_track(rec->tracks)};
    std::string started_at = std::to_string(get_unix_time_ms());
    if (auto s = write_recording_meta(work_dir, meta, started_at); !s)
        log::warn(log::source::kRecorder,
                  "opname-meta niet vastgelegd; crash-herstel valt terug op de placeholder: " + s.error().full());

    // The slot's fields change under one hold of the lock, so no other holder sees a half-filled
    // slot.
    slot->active = std::move(rec);
    slot->meta = meta;
    slot->local_id = local_id;
    slot->started_at = started_at;
    state.recording_active.store(true);
    { auto release = std::move(slot); }

    // The slot lock is already released, so neither the tray call nor these watchers begin while
    // this start holds it.
    post_tray_recording_state(app, true);
    audio::WatchTarget target{app.state, app.desktop, local_id, wakeup, clock};
    spawn_watcher("morquel-opnameduur-ui", [target] { audio::announce_cutoff(target); });
    spawn_watcher("morquel-spoor-bewaker", [target] { audio::watch_track_health(target); });
    return answer;
}

// Time since clock_start minus the pauses, including one still running. With 60 s since the start,
// 10 s of earlier pauses and a pause begun at 50 s, the answer is 60 - (10 + 10) = 40, and it
// stays 40 while that pause lasts. It takes the pause_clock lock itself, so call it without
// holding that lock.
double compute_recording_elapsed(ActiveRecording& rec) {
    auto now = rec.clock->now();
    auto elapsed = now > rec.clock_start ? now - rec.clock_start : audio::Duration::zero();
    audio::Duration paused{};
    {
        auto pc = rec.pause_clock.lock();  // a poisoned clock is used as it is
        paused = pc->paused_total;
        if (pc->pause_started && now > *pc->pause_started) paused += now - *pc->pause_started;
    }
    if (paused >= elapsed) return 0.0;
    return std::chrono::duration<double>(elapsed - paused).count();
}

namespace {

// Runs `fn` on the recorder slot under its lock. A slot that an earlier holder
// left half-changed is refused rather than trusted.
template <class T, class Fn>
Result<T> with_recorder_slot(App& app, Fn&& fn) {
    if (!app.state) return recorder_unavailable();
    auto slot = app.state->recorder.lock();
    if (slot.poisoned()) return recorder_unavailable();
    return fn(*slot);
}

// The pause begins and ends on the tracks' time line when the user makes it,
// before any writer sees the flag: every track cuts out the same stretch.
void mark_pause(ActiveRecording& rec, bool paused) {
    if (!rec.timeline) return;
    // Uses the writers' clock and not rec.clock: the time line is shared with the writers, while
    // pause_clock serves the elapsed time.
    const auto now = rec.writer_clock ? rec.writer_clock->now() : audio::Clock::now();
    rec.timeline->note_paused(paused, now);
}

}  // namespace

Result<bool> pause_recording(App& app) {
    return with_recorder_slot<bool>(app, [](RecorderSlot& slot) -> Result<bool> {
        if (!slot.active) return not_recording();
        auto& rec = *slot.active;
        auto pc = rec.pause_clock.lock();
        // A second pause returns false and keeps the first start time; overwriting it would lose
        // the pause time so far.
        if (pc->pause_started) return false;
        pc->pause_started = rec.clock->now();
        mark_pause(rec, true);
        rec.paused_flag->store(true);
        return true;
    });
}

Result<bool> resume_recording(App& app) {
    return with_recorder_slot<bool>(app, [](RecorderSlot& slot) -> Result<bool> {
        if (!slot.active) return not_recording();
        auto& rec = *slot.active;
        auto pc = rec.pause_clock.lock();
        if (!pc->pause_started) return false;
        auto now = rec.clock->now();
        // Closes the pause into the total: 5 s from before plus a pause from 20 s to 32 s makes 17
        // s. The reset below keeps it from being counted twice.
        if (now > *pc->pause_started) pc->paused_total += now - *pc->pause_started;
        pc->pause_started.reset();
        mark_pause(rec, false);
        rec.paused_flag->store(false);
        return true;
    });
}

Result<RecorderStatus> recorder_status(App& app) {
    return with_recorder_slot<RecorderStatus>(app, [](RecorderSlot& slot) -> Result<RecorderStatus> {
        RecorderStatus st;
        // No recording is a normal answer here, given as an untouched status, whereas pause and
        // resume return an error.
        if (!slot.active) return st;
        st.active = true;
        st.local_id = slot.local_id;
        st.elapsed_sec = compute_recording_elapsed(*slot.active);
        st.paused = slot.active->paused_flag->load();
        // Only the microphone feeds the level; a peak of 16384 gives 0.5.
        for (const auto& t : slot.active->tracks)
            if (t.name == "mic") st.level = t.flags->peak.load() / 32768.0;
        return st;
    });
}

}  // namespace morquel
