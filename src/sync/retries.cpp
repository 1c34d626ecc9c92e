/*
 * Supplies with_retries with its default blocking wait and its log line for failed attempts.
 */
#include "sync/retries.hpp"

#include <thread>

#include "lib/base/log.hpp"

namespace morquel {

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void log_retry_warning(const std::string& line) { log::warn("morquel_client::sync", line); }

}  // namespace morquel
