/*
 * Three loops, each meant for a thread of its own, poll a recording until it ends. One raises the
 * stop flag when the longest duration is reached; the other two take a snapshot of the recorder
 * slot under its lock and return once the slot no longer holds their recording. They report only
 * after that lock is released, through events for the interface and, for most health changes, a
 * native notification. Their sleeps end early when the recording's wakeup fires.
 */
#include "audio/watchers.hpp"

#include <vector>

#include "audio/recorder.hpp"
#include "lib/base/log.hpp"
#include "lib/shell/setup.hpp"
#include "platform/desktop.hpp"
#include "platform/system_texts.hpp"

namespace morquel::audio {
namespace {

void emit(const WatchTarget& t, const char* event, const std::string& payload) {
    if (t.desktop) t.desktop->emit(event, Json(payload));
}
void notify(const WatchTarget& t, const std::string& body) {
    App app;
    app.desktop = t.desktop;
    app.state = t.state;
    show_native_notification(app, body);
}

struct TrackLook {
    std::string name;
    bool lost = false;
    bool silent = false;
    bool write_failed = false;
};

// The slot still holds this recording: its tracks' flags; none when the slot
// moved on (stopped, another recording) or the lock is poisoned.
std::optional<std::vector<TrackLook>> look(const WatchTarget& t, TimePoint* capture_started) {
    // The flags are copied into plain values while the lock is held, so callers compare a snapshot
    // and do not touch the slot's tracks afterwards.
    auto g = t.state->recorder.lock();
    if (g.poisoned() || !g->local_id || *g->local_id != t.local_id || !g->active) return std::nullopt;
    std::vector<TrackLook> out;
    for (const auto& h : g->active->tracks)
        out.push_back({h.name, h.flags->lost.load(), h.flags->silent.load(), h.flags->write_failed.load()});
    if (capture_started) *capture_started = g->active->capture_started;
    return out;
}

}  // namespace

std::string track_label(const std::string& track) { return track == "mic" ? "De microfoon" : "Het computergeluid"; }

void enforce_duration_cap(SharedFlag stop, SharedFlag cutoff, std::shared_ptr<Wakeup> wakeup,
                          std::shared_ptr<WatchClock> clock) {
    // Counted from this thread's first look at the clock, whereas announce_cutoff counts from
    // capture_started.
    const TimePoint deadline = clock->now() + kMaxRecording;
    for (;;) {
        if (clock->now() >= deadline) {
            // A stop that came first wins: nothing is logged and cutoff stays as it was, so the
            // recording does not pass for one that hit the cap.
            if (stop->load()) return;
            log::warn(log::source::kRecorder, "opname bereikte de bovengrens van " +
                                                  std::to_string(kMaxRecordingHours) + " uur en is afgerond");
            // Set before stop, so a thread that sees this stop also finds the reason for it.
            cutoff->store(true);
            stop->store(true);
            return;
        }
        if (stop->load()) return;
        clock->sleep(*wakeup, std::chrono::seconds(1));
    }
}

void announce_cutoff(const WatchTarget& t) {
    int count = 0;
    for (;;) {
        if (t.clock->sleep(*t.wakeup, kCutoffRepeat)) return;
        TimePoint started{};
        if (!look(t, &started)) return;
        if (t.clock->now() - started < kMaxRecording) continue;
        // Equality logs the warning once, at the tenth event, 270 seconds after the first; the
        // events themselves go on until the slot lets the recording go or the wakeup fires.
        if (++count == 10)
            log::warn(log::source::kRecorder,
                      "opname is afgekapt maar de UI rondt hem na 10 pogingen nog niet af; de sporen staan nog in "
                      "de opnamemap");
        emit(t, "morquel://opname-afgekapt", t.local_id);
    }
}

void watch_track_health(const WatchTarget& t) {
    std::vector<TrackLook> previous;
    for (;;) {
        if (t.clock->sleep(*t.wakeup, kHealthLook)) return;
        auto now = look(t, nullptr);
        if (!now) return;
        for (const auto& cur : *now) {
            // A track with no earlier look starts with all flags false, so a flag already up at
            // the first look is still reported. Only changes count: lost read as false, true,
            // true, false gives one event for the loss and one for the return.
            TrackLook before{cur.name};
            for (const auto& p : previous)
                if (p.name == cur.name) before = p;
            const std::string label = track_label(cur.name);
            if (cur.lost && !before.lost) {
                emit(t, "morquel://opname-spoor-weg", cur.name);
                notify(
                    t,
                    label + " is weggevallen tijdens de opname. Morquel probeert het opnieuw — controleer je headset.");
            } else if (!cur.lost && before.lost) {
                emit(t, "morquel://opname-spoor-terug", cur.name);
                notify(t, label + " is terug; de opname loopt door.");
            }
            if (cur.write_failed && !before.write_failed) {
                emit(t, "morquel://opname-spoor-schijf", cur.name);
                notify(t, label +
                              " kan niet verder worden opgeslagen: de schijf is vol of weigert te schrijven. Wat tot "
                              "nu toe is opgenomen blijft bewaard en gaat in de wachtrij zodra de opname is gestopt "
                              "en er weer ruimte is.");
            }
            if (cur.silent && !before.silent) {
                emit(t, "morquel://opname-spoor-stil", cur.name);
                notify(t, label + " levert alleen stilte. " + platform::kSilentInputQuestion);
            } else if (!cur.silent && before.silent) {
                emit(t, "morquel://opname-spoor-geluid", cur.name);
            }
        }
        // The next round compares with this look only, so a flag that rises and falls again
        // between two looks goes unreported.
        previous = std::move(*now);
    }
}

}  // namespace morquel::audio
