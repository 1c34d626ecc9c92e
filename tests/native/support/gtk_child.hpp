#pragma once
// Runs the GTK desktop in a child process (its event loop never returns) and
// hands what the child saw back to the test as JSON.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/json.hpp"

namespace morquel::testing {

// Whether the test runs where it can open windows (tests/env/session.sh gives one).
inline bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The types our scheme handler serves test pages and scripts with.
inline constexpr const char* kHtml = "text/html; charset=utf-8";
inline constexpr const char* kJs = "text/javascript; charset=utf-8";

struct ChildOutcome {
    int exit_code = -1;          // -1: killed after the time limit
    std::optional<Json> report;  // what the child wrote with write_child_report
    std::string report_text;
    std::string progress;  // lines the child added with note_child_progress
};

// Forks; the child runs body (which must end the process itself) and the parent
// waits at most `limit`.
ChildOutcome run_in_child(const std::function<void(const std::string& report_path)>& body,
                          std::chrono::seconds limit = std::chrono::seconds(60));

// In the child: writes the report file the parent reads.
void write_child_report(const std::string& report_path, const Json& report);
// In the child: one line of progress, shown when the child fails or hangs.
void note_child_progress(const std::string& report_path, const std::string& line);

}  // namespace morquel::testing
