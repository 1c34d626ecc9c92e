/*
 * Runs the body on a new std::thread; the caller must join or detach the handle it gets.
 */
#include "lib/base/threads.hpp"

namespace morquel {

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace morquel
