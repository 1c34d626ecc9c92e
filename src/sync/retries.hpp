#pragma once
// The retry rule of the chunk-status request and of each chunk: three attempts,
// 400 ms and 800 ms apart, stopping at once on an error no retry can mend.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/error.hpp"

namespace morquel {

inline constexpr int kAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryStep{400};

// How a pass waits between attempts (tests give their own, to see the waits).
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds d);

// `attempt()` is one whole request. `is_final(error)` stops the retrying;
// `warning(attempt_1_based, error)` is the log line of another failed attempt.
template <class T>
Result<T> with_retries(const Sleeper& sleep, const std::function<Result<T>()>& attempt,
                       const std::function<bool(const Error&)>& is_final,
                       const std::function<std::string(int, const Error&)>& warning);

void log_retry_warning(const std::string& line);

template <class T>
Result<T> with_retries(const Sleeper& sleep, const std::function<Result<T>()>& attempt,
                       const std::function<bool(const Error&)>& is_final,
                       const std::function<std::string(int, const Error&)>& warning) {
    std::optional<Result<T>> last;
    for (int k = 0; k < kAttempts; ++k) {
        if (k > 0) sleep(kRetryStep * k);
        auto r = attempt();
        if (r) return r;
        if (is_final(r.error())) return r;
        log_retry_warning(warning(k + 1, r.error()));
        last.emplace(std::move(r));
    }
    return std::move(*last);
}

}  // namespace morquel
