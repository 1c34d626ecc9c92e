#include "lib/updates/install.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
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

fs::path temp_name(const fs::path& program) {
    static std::atomic<unsigned> counter{0};
    return program.parent_path() /
           (program.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error(sys_text(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

fs::path backup_path(const fs::path& program) { return program.string() + ".bak"; }

Status install_program(const fs::path& program, std::span<const std::uint8_t> bytes, const SwapSteps& steps) {
    const fs::path folder = program.parent_path();
    const fs::path tmp = temp_name(program);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return not_writable(folder, errno);
    auto drop_tmp = [&] { ::unlink(tmp.c_str()); };
    Status written = write_all(fd, bytes);
    if (written && ::fchmod(fd, 0755) != 0) written = Error(sys_text(errno));
    if (written && ::fsync(fd) != 0) written = Error(sys_text(errno));
    ::close(fd);
    if (!written) {
        drop_tmp();
        return std::move(written).error().context("de nieuwe versie kon niet worden weggeschreven");
    }

    if (steps.before_swap) steps.before_swap();
    auto fail = [&](Error e) -> Status {
        drop_tmp();
        if (steps.after_failed_swap) steps.after_failed_swap();
        return e;
    };
    // The backup is made under a temporary name and renamed, so an old backup
    // is only ever replaced by a complete one.
    const fs::path backup = backup_path(program);
    const fs::path backup_tmp = temp_name(backup);
    if (::link(program.c_str(), backup_tmp.c_str()) != 0)
        return fail(Error(sys_text(errno)).context("de huidige versie kon niet als reserve worden bewaard"));
    if (::rename(backup_tmp.c_str(), backup.c_str()) != 0) {
        int err = errno;
        ::unlink(backup_tmp.c_str());
        return fail(Error(sys_text(err)).context("de huidige versie kon niet als reserve worden bewaard"));
    }
    if (::rename(tmp.c_str(), program.c_str()) != 0)
        return fail(Error(sys_text(errno)).context("de nieuwe versie kon niet op haar plaats worden gezet"));
    if (auto s = sync_folder(folder); !s)
        log::warn(log::source::kUpdates, "map van het programma niet weggeschreven: " + s.error().full());
    return {};
}

Error exec_program(const fs::path& program) {
    log::flush();
    std::fflush(nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return Error(sys_text(errno)).context("de nieuwe versie kon niet worden gestart");
}

fs::path running_program_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace morquel::updates
