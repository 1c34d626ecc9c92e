#pragma once
// Waiting for something another thread or process brings about. The guard only
// turns a hang into a failure with a message: no test may rely on a wait ending
// sooner than that, so a busy machine never fails a test that is right.
#include <chrono>
#include <functional>
#include <thread>

namespace morquel::test {

inline constexpr std::chrono::seconds kHangGuard{60};

// True as soon as `done()` is; false only when the guard passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard = kHangGuard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace morquel::test
