/*
 * Replaces the program file on disk, clears up after interrupted attempts and starts the new
 * program in the same process. The new file is completed under a temporary name beside the old
 * one, the old one gets a second name as backup, and a rename then swaps them, so the program's
 * name refers to a whole file throughout. temp_name and temp_owner are two halves of one naming
 * scheme: the cleanup recognises only what temp_owner can read back, so change them together.
 */
#include "lib/updates/install.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"

namespace morquel::updates {
namespace {

namespace fs = std::filesystem;

std::string sys_text(int err) { return std::strerror(err); }

Error not_writable(const fs::path& folder, int err) {
    return Error("Morquel kan zichzelf hier niet bijwerken: de map " + folder.string() + " is niet beschrijfbaar (" +
                 sys_text(err) + "). Werk Morquel bij zoals het geïnstalleerd is, bijvoorbeeld met het pakketbeheer.");
}

// Stays in the program's own folder because rename works only within one filesystem. For process
// 4711 the first name is "<program>.4711-0.tmp"; the atomic counter keeps later names in the same
// process apart.
fs::path temp_name(const fs::path& program) {
    static std::atomic<unsigned> counter{0};
    return program.parent_path() /
           (program.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
}

// A full disk or used-up quota gets its own text because the user can solve that; other errors
// carry the system's text.
Error write_failure(const fs::path& folder, int err) {
    if (err == ENOSPC || err == EDQUOT)
        return Error("Er is te weinig schijfruimte in " + folder.string() +
                     " om de nieuwe versie neer te zetten. Maak ruimte vrij en probeer het daarna opnieuw; Morquel "
                     "werkt intussen gewoon verder.");
    return Error(sys_text(err)).context("de nieuwe versie kon niet worden weggeschreven");
}

// The errno of a failed write, 0 when everything was written.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    // write may accept fewer bytes than asked, so the loop goes on from `done`. A result of 0 is
    // reported as EIO, since retrying it could loop forever.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// "<name>.<pid>-<n>.tmp" as temp_name() makes it: the pid, or 0 for another name.
pid_t temp_owner(const std::string& file, const std::string& stem) {
    const std::string suffix = ".tmp";
    if (file.size() <= stem.size() + 1 + suffix.size() || file.compare(0, stem.size() + 1, stem + ".") != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    // With stem "app", "app.4711-0.tmp" leaves "4711-0" and gives 4711. "app.bak.4711-0.tmp"
    // leaves "bak.4711-0", fails the digit test and gives 0; it is recognised only with the stem
    // "app.bak".
    const std::string middle = file.substr(stem.size() + 1, file.size() - stem.size() - 1 - suffix.size());
    const auto dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()) return 0;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9')) return 0;
    // At most nine digits, so the number is no larger than 999999999 and fits a 32-bit pid_t.
    if (dash > 9) return 0;
    return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
}

}  // namespace

fs::path backup_path(const fs::path& program) { return program.string() + ".bak"; }

Status install_program(const fs::path& program, std::span<const std::uint8_t> bytes, const SwapSteps& steps) {
    const fs::path folder = program.parent_path();
    const fs::path tmp = temp_name(program);
    // O_EXCL refuses a name that already exists, so no other file is overwritten. Until the
    // content is complete only the owner has access.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? write_failure(folder, errno) : not_writable(folder, errno);
    auto drop_tmp = [&] { ::unlink(tmp.c_str()); };
    int err = write_all(fd, bytes);
    // fchmod sets the exact mode, which open would have narrowed by the umask. The fsync must come
    // before the rename, or a crash could leave the program's name on a file whose content never
    // reached the disk.
    if (!err && ::fchmod(fd, 0755) != 0) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    // Closes after an earlier error as well, but keeps that first error as the one reported.
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        drop_tmp();
        return write_failure(folder, err);
    }

    // Failures above return without running either hook. From here on they go through `fail`,
    // which undoes the effect of before_swap.
    if (steps.before_swap) steps.before_swap();
    auto fail = [&](Error e) -> Status {
        drop_tmp();
        if (steps.after_failed_swap) steps.after_failed_swap();
        return e;
    };
    // The backup is made under a temporary name and renamed, so an old backup
    // is only ever replaced by a complete one.
    const fs::path backup = backup_path(program);
    // Derived from the backup's name, which is why remove_install_leftovers also searches with
    // that stem. The hard link copies no data and leaves the program's own name in place.
    const fs::path backup_tmp = temp_name(backup);
    if (::link(program.c_str(), backup_tmp.c_str()) != 0)
        return fail(Error(sys_text(errno)).context("de huidige versie kon niet als reserve worden bewaard"));
    if (::rename(backup_tmp.c_str(), backup.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        int err = errno;
        ::unlink(backup_tmp.c_str());
        return fail(Error(sys_text(err)).context("de huidige versie kon niet als reserve worden bewaard"));
    }
    // The running process keeps the old file open under this rename. If it fails, the backup has
    // already been renewed and is the same file as the current program.
    if (::rename(tmp.c_str(), program.c_str()) != 0)
        return fail(Error(sys_text(errno)).context("de nieuwe versie kon niet op haar plaats worden gezet"));
    // The swap has already happened, so a failed flush is only logged; an error would tell the
    // caller that the old program is still in place.
    if (auto s = sync_folder(folder); !s)
        log::warn(log::source::kUpdates, "map van het programma niet weggeschreven: " + s.error().full());
    return {};
}

std::size_t remove_install_leftovers(const fs::path& program) {
    const fs::path folder = program.parent_path();
    const std::string stems[] = {program.filename().string(), backup_path(program).filename().string()};
    std::error_code ec;
    std::size_t removed = 0;
    // A folder that cannot be read sets `ec` and ends the loop, so the answer is the count so far,
    // possibly 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const auto& stem : stems) {
            const pid_t owner = temp_owner(name, stem);
            if (owner <= 0) continue;
            // At start nothing of this process is under way (an exec'd update
            // keeps the pid of the one that installed it); another live process
            // may be writing its own.
            if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
            if (::unlink(it->path().c_str()) == 0) {
                ++removed;
                log::info(log::source::kUpdates, "onvoltooide update opgeruimd: " + it->path().string());
            }
            break;
        }
    }
    return removed;
}

Error exec_program(const fs::path& program) {
    // Both flushes come before execv, which discards anything still buffered in memory.
    log::flush();
    std::fflush(nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    // Marking descriptors instead of closing them keeps them usable here if execv fails. The new
    // program gets its path as the only argument.
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return Error(sys_text(errno)).context("de nieuwe versie kon niet worden gestart");
}

// Empty when the link cannot be read. Ask before an install: once the running file's name is
// replaced, Linux adds " (deleted)" to this path.
fs::path running_program_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace morquel::updates
