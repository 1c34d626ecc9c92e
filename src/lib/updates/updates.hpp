#pragma once
// The update thread: checks 20 s after start, then on a schedule, and announces
// a newer version to the interface with "morquel://update-beschikbaar".
#include <chrono>
#include <functional>

#include "lib/shell/app_state.hpp"

namespace morquel {

inline constexpr std::chrono::seconds kFirstUpdateCheck{20};
inline constexpr std::chrono::seconds kUpdateRetryDelays[] = {std::chrono::seconds(60), std::chrono::seconds(300),
                                                              std::chrono::seconds(3600)};
inline constexpr std::chrono::seconds kDailyUpdateCheck{86'400};

enum class CheckOutcome { Update, NoUpdate, Failed };

// What the thread remembers between checks.
struct CheckSchedule {
    bool succeeded = false;  // set once, never cleared
    unsigned failures = 0;
};
// The wait after a check with this outcome.
std::chrono::seconds next_update_wait(CheckSchedule& schedule, CheckOutcome outcome);

// One check and its announcement.
CheckOutcome run_one_update_check(App& app);

// Body of the update thread; never returns. Sleeps on a clock that goes on
// while the machine sleeps, so a laptop closed at night still checks daily.
void run_update_checks(App& app);
// The same loop with its waits handed to `sleep`, which ends the loop by
// answering false (tests).
void run_update_checks(App& app, const std::function<bool(std::chrono::seconds)>& sleep);

}  // namespace morquel
