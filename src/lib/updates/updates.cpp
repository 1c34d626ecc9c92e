/*
 * Runs the periodic update check and tells the interface about a newer version. The loop sleeps,
 * checks, and lets the outcome decide the next sleep; its schedule lives in the loop itself and
 * starts afresh with each run.
 */
#include "lib/updates/updates.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/json.hpp"
#include "lib/base/log.hpp"
#include "lib/updates/updater.hpp"
#include "platform/desktop.hpp"

namespace morquel {
namespace {

// CLOCK_BOOTTIME counts time spent suspended; the steady clock does not.
// Always answers true, so the loop that sleeps on it never ends.
bool sleep_boot_time(std::chrono::seconds wait) {
    timespec deadline{};
    clock_gettime(CLOCK_BOOTTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(wait.count());
    // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
    return true;
}

}  // namespace

// Failing from the start gives waits of 60, 300 and then 3600 seconds each time, as the index
// stops at 2. After one success, a failure also waits a day.
std::chrono::seconds next_update_wait(CheckSchedule& s, CheckOutcome outcome) {
    if (outcome != CheckOutcome::Failed) {
        s.succeeded = true;
        return kDailyUpdateCheck;
    }
    if (s.succeeded) return kDailyUpdateCheck;
    const auto wait = kUpdateRetryDelays[std::min<unsigned>(s.failures, 2)];
    ++s.failures;
    return wait;
}

CheckOutcome run_one_update_check(App& app) {
    // Built anew for each check, so a proxy that was not running yet is picked up on a later try.
    auto updater = updates::check_update_via_proxy(app);
    auto release = updater ? updates::check_for_update(*updater)
                           : Result<std::optional<updates::Release>>(std::move(updater).error());
    if (!release) {
        log::debug(log::source::kUpdates, "update-check overgeslagen: " + release.error().full());
        return CheckOutcome::Failed;
    }
    if (!*release) return CheckOutcome::NoUpdate;
    if (app.desktop)
        app.desktop->emit("morquel://update-beschikbaar",
                          Json{{"versie", (*release)->version}, {"notities", (*release)->notes}});
    return CheckOutcome::Update;
}

void run_update_checks(App& app, const std::function<bool(std::chrono::seconds)>& sleep) {
    CheckSchedule schedule;
    if (!sleep(kFirstUpdateCheck)) return;
    while (sleep(next_update_wait(schedule, run_one_update_check(app)))) {}
}

void run_update_checks(App& app) { run_update_checks(app, sleep_boot_time); }

}  // namespace morquel
