#pragma once
// Putting a verified program in place of the running one, and starting it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "lib/base/error.hpp"

namespace morquel::updates {

struct SwapSteps {
    // Runs once the new program is on disk beside the old one, right before the
    // swap (finish a recording, stop the proxy).
    std::function<void()> before_swap;
    // Runs when the swap failed after before_swap (start the proxy again).
    std::function<void()> after_failed_swap;
};

// The old program stays beside the new one under this name.
std::filesystem::path backup_path(const std::filesystem::path& program);

// Writes `bytes` to an exclusive temporary file in the program's folder
// (flushed, mode 0755), keeps the old program as backup_path(), renames the new
// one over it and flushes the folder. On any failure the old program is left
// as it was and no temporary file stays behind.
Status install_program(const std::filesystem::path& program, std::span<const std::uint8_t> bytes,
                       const SwapSteps& steps = {});

// Removes what an install that was killed halfway left beside `program`: its
// temporary files ("<name>.<pid>-<n>.tmp", also of the backup) whose process is
// gone. Answers how many went.
std::size_t remove_install_leftovers(const std::filesystem::path& program);

// Replaces this process with `program`. Every descriptor above stderr is made
// close-on-exec first, so the new image starts without our locks (it takes the
// single-instance lock again, as the primary). Returns only on failure.
Error exec_program(const std::filesystem::path& program);

// The running program's path, as the system knows it.
std::filesystem::path running_program_path();

}  // namespace morquel::updates
