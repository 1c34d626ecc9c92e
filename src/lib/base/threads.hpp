#pragma once
// Starting a thread, behind a seam: the system may refuse a new thread at any
// moment (limits, memory), and the code that starts them must be testable
// with a refusal.
#include <functional>
#include <thread>

namespace morquel {

// Starts one thread; throws std::system_error when the system refuses.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread start_thread(std::function<void()> body);

}  // namespace morquel
