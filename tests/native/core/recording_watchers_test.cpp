// The watchers on a simulated clock: the three-hour cap and the repeated
// cut-off event without waiting hours, the health events in order.
#include "audio/watchers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "audio/recorder.hpp"
#include "support/fake_desktop.hpp"

namespace morquel::audio {
namespace {

using namespace std::chrono_literals;

// Sleeping moves the time forward and returns at once. The hook runs inside the sleep on the
// watcher's own thread, so a test can change flags or end the recording at an exact moment,
// without a second thread or a race.
class FakeWatchClock final : public WatchClock {
public:
    // The starting point is arbitrary; the tests look only at differences from it.
    TimePoint t{std::chrono::hours(5000)};
    std::function<void(TimePoint)> on_sleep;  // runs after each sleep
    int sleeps = 0;
    TimePoint now() override { return t; }
    bool sleep(Wakeup& w, Duration d) override {
        // A wake-up that was fired earlier costs no time and is not counted as a sleep, which the
        // second run in the stop test depends on.
        if (w.fired()) return true;
        t += d;
        ++sleeps;
        // Called after the time has moved, so it sees the new moment, and before the result is
        // read, so a wake-up fired in the hook ends this same sleep.
        if (on_sleep) on_sleep(t);
        return w.fired();
    }
};

TEST(DurationCap, CutsOffThreeHoursAfterTheStartPausesIncluded) {
    auto clock = std::make_shared<FakeWatchClock>();
    const TimePoint start = clock->t;
    auto stop = make_flag(), cutoff = make_flag();
    auto wake = std::make_shared<Wakeup>();
    // Runs on the test's own thread and returns only once the simulated clock has reached the cap.
    enforce_duration_cap(stop, cutoff, wake, clock);
    EXPECT_TRUE(cutoff->load());
    EXPECT_TRUE(stop->load());
    // 3 x 3600 = 10800 s. Exact equality also rules out overshooting by one sleep. The call gets
    // no pause information, so pauses cannot stretch the limit.
    EXPECT_EQ(clock->t - start, std::chrono::seconds(10800));
}

TEST(DurationCap, AStopBeforeTheLimitEndsItWithoutCutOff) {
    auto clock = std::make_shared<FakeWatchClock>();
    const TimePoint start = clock->t;
    auto stop = make_flag(), cutoff = make_flag();
    auto wake = std::make_shared<Wakeup>();
    clock->on_sleep = [&](TimePoint t) {
        // Stores the flag first and fires second, so the watcher finds the stop already set when
        // it wakes.
        if (t - start >= 1h) {
            stop->store(true);
            wake->fire();
        }
    };
    enforce_duration_cap(stop, cutoff, wake, clock);
    EXPECT_FALSE(cutoff->load());
    EXPECT_EQ(clock->t - start, 1h);
    // The wake-up ends the watcher at once, not at its next second.
    auto sleeps = clock->sleeps;
    // The wake-up is still fired from the first run, so this one has to return without sleeping at
    // all.
    enforce_duration_cap(stop, cutoff, wake, clock);
    EXPECT_EQ(clock->sleeps, sleeps);
}

// Puts an active recording with two tracks in the recorder slot, without any audio. The tests set
// the track flags by hand and read what reached the fake desktop.
struct SlotFixture {
    fakes::FakeDesktop desktop;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<FakeWatchClock> clock = std::make_shared<FakeWatchClock>();
    std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
    std::shared_ptr<ActiveRecording> rec = std::make_shared<ActiveRecording>();

    SlotFixture() {
        // Both start times equal the clock's present time, so elapsed time begins at zero.
        rec->capture_started = clock->t;
        rec->clock_start = clock->t;
        rec->clock = clock;
        for (const char* name : {"mic", "system"})
            rec->tracks.push_back(TrackHandle{name, {}, std::make_shared<TrackFlags>()});
        auto slot = state->recorder.lock();
        slot->active = rec;
        slot->local_id = "1765780000000";
    }
    // Carries the same id as the slot, so the watcher starts out looking at the recording it was
    // made for.
    WatchTarget target() { return {state, &desktop, "1765780000000", wake, clock}; }
    // The way most tests end a watcher. It takes the recorder lock and is called from inside a
    // sleep, so a watcher may not sleep while holding that lock.
    void empty_slot() {
        auto slot = state->recorder.lock();
        slot->active.reset();
        slot->local_id.reset();
    }
    // Index 0 is mic and 1 is system, in the order the constructor adds them.
    TrackFlags& flags(size_t i) { return *rec->tracks[i].flags; }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& e : desktop.events) out.push_back(e.event + " " + e.payload.get<std::string>());
        return out;
    }
};

TEST(AnnounceCutoff, RepeatsEveryThirtySecondsAfterTheLimitUntilTheSlotMovesOn) {
    SlotFixture f;
    const TimePoint start = f.clock->t;
    std::vector<Duration> when;
    f.clock->on_sleep = [&](TimePoint) {
        // An event is sent between two sleeps, so this hook notices it only after the following
        // sleep. The one sent at 10800 s is therefore noted at 10830 s.
        if (f.desktop.events.size() > when.size()) when.push_back(f.clock->t - start);
        // Twelve events are enough to show the repetition; emptying the slot is what ends the
        // loop.
        if (f.desktop.events.size() == 12) f.empty_slot();
    };
    announce_cutoff(f.target());
    ASSERT_EQ(f.desktop.events.size(), 12u);
    for (auto& e : f.desktop.events) {
        EXPECT_EQ(e.event, "morquel://opname-afgekapt");
        EXPECT_EQ(e.payload, "1765780000000");
    }
    // First at the look that reaches 3 h, then every 30 s.
    EXPECT_EQ(when.front(), std::chrono::seconds(10800 + 30));
    // Both moments are noted equally late, so their difference is the true interval.
    EXPECT_EQ(when[1] - when[0], 30s);
}

TEST(AnnounceCutoff, EndsWithoutEventWhenStoppedBeforeTheLimit) {
    SlotFixture f;
    f.clock->on_sleep = [&](TimePoint) {
        // Ends the recording during the third sleep, long before the limit. The count checked
        // below shows that no further sleep follows.
        if (f.clock->sleeps == 3) {
            f.empty_slot();
            f.wake->fire();
        }
    };
    announce_cutoff(f.target());
    EXPECT_TRUE(f.desktop.events.empty());
    EXPECT_EQ(f.clock->sleeps, 3);
}

TEST(TrackHealth, ChangesBecomeEventsAndTheWorryingOnesNotifications) {
    SlotFixture f;
    // Per look (every 2 s): what the flags are by then.
    std::vector<std::function<void()>> script = {
        [&] { f.flags(0).lost = true; },   // weg
        [&] {},                            // no change
        [&] { f.flags(0).lost = false; },  // terug
        [&] { f.flags(0).lost = true; },   // weg again
        [&] {
            f.flags(0).lost = false;
            f.flags(1).silent = true;
        },                                   // terug, stil (system)
        [&] { f.flags(1).silent = false; },  // geluid, no notification
        [&] {
            // Set and cleared within one sleep, so the next look finds the same state as the last
            // one and has nothing to report.
            f.flags(0).lost = true;
            f.flags(0).lost = false;
        },  // undone between looks: unseen
        [&] { f.empty_slot(); },
    };
    size_t step = 0;
    f.clock->on_sleep = [&](TimePoint) {
        if (step < script.size()) script[step++]();
    };
    watch_track_health(f.target());
    EXPECT_EQ(f.events(), (std::vector<std::string>{
                              "morquel://opname-spoor-weg mic",
                              "morquel://opname-spoor-terug mic",
                              "morquel://opname-spoor-weg mic",
                              "morquel://opname-spoor-terug mic",
                              "morquel://opname-spoor-stil system",
                              "morquel://opname-spoor-geluid system",
                          }));
    // Six events give five notifications: the sound coming back on system is the one without.
    // Index 4 is therefore the silence, the fifth event.
    EXPECT_EQ(f.desktop.notifications.size(), 5u);
    EXPECT_EQ(f.desktop.notifications[0],
              "De microfoon is weggevallen tijdens de opname. Morquel probeert het opnieuw — controleer je headset.");
    EXPECT_EQ(f.desktop.notifications[1], "De microfoon is terug; de opname loopt door.");
    EXPECT_EQ(f.desktop.notifications[4],
              "Het computergeluid levert alleen stilte. Staat hij gedempt, of staat de invoer uit of te zacht in de "
              "geluidsinstellingen?");
}

// A writer that could not write any more (a full disk) is reported as the
// disk, with what is kept, never as a microphone that went away.
TEST(TrackHealth, AWriterThatCannotWriteIsReportedAsTheDisk) {
    SlotFixture f;
    f.clock->on_sleep = [&](TimePoint) {
        // Only write_failed is set and it stays set. The look after the second sleep sees it
        // again, so the single event also proves that it is not repeated.
        if (f.clock->sleeps == 1) f.flags(0).write_failed = true;
        if (f.clock->sleeps == 3) f.empty_slot();
    };
    watch_track_health(f.target());
    EXPECT_EQ(f.events(), std::vector<std::string>{"morquel://opname-spoor-schijf mic"});
    ASSERT_EQ(f.desktop.notifications.size(), 1u);
    EXPECT_EQ(f.desktop.notifications[0],
              "De microfoon kan niet verder worden opgeslagen: de schijf is vol of weigert te schrijven. Wat tot nu "
              "toe is opgenomen blijft bewaard en gaat in de wachtrij zodra de opname is gestopt en er weer ruimte "
              "is.");
}

TEST(TrackHealth, AFlagAlreadySetAtTheFirstLookIsReportedAtOnce) {
    SlotFixture f;
    // Set before the watcher starts. It must compare its first look with a track in order, not
    // take what it finds there as the normal state.
    f.flags(0).silent = true;
    f.clock->on_sleep = [&](TimePoint) {
        if (f.clock->sleeps == 2) f.empty_slot();
    };
    watch_track_health(f.target());
    EXPECT_EQ(f.events(), std::vector<std::string>{"morquel://opname-spoor-stil mic"});
}

TEST(TrackHealth, APoisonedRecorderLockEndsTheWatcher) {
    SlotFixture f;
    try {
        auto g = f.state->recorder.lock();
        // Throwing while the guard is alive makes its destructor run during unwinding, and that is
        // what poisons the lock.
        throw 1;
    } catch (int) {}
    watch_track_health(f.target());
    EXPECT_TRUE(f.desktop.events.empty());
    // The first sleep comes before the first look, hence one. The slot is still filled here, so
    // only the poisoned lock can have ended the loop.
    EXPECT_EQ(f.clock->sleeps, 1);
}

TEST(RecordingClock, ExcludesFinishedAndRunningPauses) {
    SlotFixture f;
    auto& rec = *f.rec;
    f.clock->t += 10s;
    {
        // The inner block releases the pause clock before the elapsed time is computed.
        auto pc = rec.pause_clock.lock();
        pc->paused_total = 3s;
        pc->pause_started = f.clock->t - 2s;
    }
    // 10 s since the start, minus 3 s of finished pauses, minus the 2 s the running pause has
    // lasted, leaves 5 s.
    EXPECT_DOUBLE_EQ(compute_recording_elapsed(rec), 5.0);
    {
        auto pc = rec.pause_clock.lock();
        // Together with the running pause this comes to 10 - 20 - 2 = -12 s, which has to be
        // answered as 0.
        pc->paused_total = 20s;  // more pause than time: never negative
    }
    EXPECT_DOUBLE_EQ(compute_recording_elapsed(rec), 0.0);
}

}  // namespace
}  // namespace morquel::audio
