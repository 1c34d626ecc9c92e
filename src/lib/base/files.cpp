/*
 * Writes, reads, lists and removes files with direct POSIX calls, and reports failures as errors
 * built from errno. The atomic writers end in write_file_atomic_mode, which takes a per-path
 * mutex, fills a temporary file beside the target, flushes it and renames it over the target. The
 * mutexes live in one table inside the process, so they order its threads but not other processes.
 * Because close, unlink and closedir can overwrite errno, its value is taken before such cleanup.
 */
#include "lib/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morquel {
namespace {

// The table holds weak references: a mutex lives only while some caller holds its shared pointer,
// and the next caller after that makes a new one. Keys are normalised as text, so with working
// directory /d both "x" and "./x" become "/d/x" and share a mutex.
std::shared_ptr<std::mutex> path_lock(const std::filesystem::path& path) {
    static std::mutex m;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> g(m);
    auto key = std::filesystem::absolute(path).lexically_normal().string();
    auto& weak = locks[key];
    auto lock = weak.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        weak = lock;
    }
    if (locks.size() > 256) {
        for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
    }
    return lock;
}

Status write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may accept only part of the bytes, so the pointer and the remainder move by what it
    // took: of 100 bytes with 60 taken, the next call offers 40.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

Status full_sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

}  // namespace

Status make_owner_only_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Climbs until a path exists, so `missing` is deepest first and is created in reverse. With
    // only /a present, /a/b/c collects /a/b/c and /a/b, then makes /a/b before /a/b/c.
    for (auto p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    if (::chmod(folder.c_str(), 0700) != 0) return os_error(errno);
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    auto s = full_sync(fd);
    ::close(fd);
    return s;
}

static Status write_file_atomic_mode(const std::filesystem::path& path, std::optional<mode_t> mode,
                                     const std::function<Status(int fd)>& write);

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    return write_file_atomic_mode(path, std::nullopt, [bytes](int fd) { return write_all(fd, bytes); });
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    return write_file_atomic_mode(path, mode, [bytes](int fd) { return write_all(fd, bytes); });
}

Status write_file_atomic_with(const std::filesystem::path& path, mode_t mode,
                              const std::function<Status(int fd)>& write) {
    return write_file_atomic_mode(path, mode, write);
}

static Status write_file_atomic_mode(const std::filesystem::path& path, std::optional<mode_t> mode,
                                     const std::function<Status(int fd)>& write) {
    // `lock` is declared before the guard, so the mutex is unlocked before this reference to it is
    // dropped.
    auto lock = path_lock(path);
    std::lock_guard<std::mutex> g(*lock);
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const mode_t bits = mode ? *mode : 0600;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
    if (fd < 0) return os_error(errno);
    auto fail = [&](Error e) -> Status {
        ::unlink(tmp.c_str());
        return e;
    };
    // A temporary file left by an earlier run keeps its old bits through O_CREAT.
    if (::fchmod(fd, bits) != 0) {
        int e = errno;
        ::close(fd);
        return fail(os_error(e));
    }
    if (auto s = write(fd); !s) {
        ::close(fd);
        return fail(std::move(s).error());
    }
    // The flush must come before the rename: otherwise a power cut could leave the final name
    // pointing at content that never reached the device.
    if (auto s = full_sync(fd); !s) {
        ::close(fd);
        return fail(std::move(s).error());
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
    // The content is safe; a folder that cannot be flushed does not undo the write.
    (void)sync_folder(path.parent_path());
    return {};
}

// Offsets are counted from zero in this object, so it must start with the descriptor at the
// beginning of the file.
Status WriteBehind::write(std::string_view bytes) {
    MQ_CHECK(write_all(fd_, bytes));
    written_ += static_cast<off_t>(bytes.size());
#ifdef __linux__
    constexpr off_t kStep = 8 << 20;
    // The range starts where the last request ended. With pieces of 3 MiB the third brings the
    // count to 9 MiB, past the 8 MiB step, so the first 9 MiB are requested and the next range
    // starts there.
    if (written_ - started_ >= kStep) {
        // Only a hint: the full flush at the end still decides.
        (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
#endif
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // Read straight into a buffer of the file's size (tracks run to hundreds of
    // megabytes); a file that grows meanwhile is read on to its end.
    struct stat st {};
    std::size_t cap = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<std::size_t>(st.st_size) : 0;
    // The spare byte lets the read that finds the end run without growing the buffer: a 100-byte
    // file fills 100 of 101 bytes, and the next read returns 0.
    std::string out(cap + 1, '\0');
    std::size_t len = 0;
    for (;;) {
        // A full buffer must grow first, because a read of length 0 also returns 0 and would pass
        // for the end of the file.
        if (len == out.size()) out.resize(out.size() * 2 + 65536);
        ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return os_error(e);
        }
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(len);
    return out;
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder, Links links) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return os_error(errno);
    std::vector<FolderEntry> out;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err) return os_error(err);
            return out;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        bool ask = e->d_type == DT_UNKNOWN || (links == Links::Follow && e->d_type == DT_LNK);
        if (ask) {
            struct stat st {};
            auto child = folder / std::string(name);
            int rc = links == Links::Follow ? ::stat(child.c_str(), &st) : ::lstat(child.c_str(), &st);
            is_dir = rc == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({std::string(name), is_dir});
    }
}

Status remove_file_if_exists(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return {};
}

Status remove_folder_recursive(const std::filesystem::path& folder, std::string_view last_name,
                               const RemoveFile& remove_file) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return {};
        return os_error(errno);
    }
    std::vector<std::filesystem::path> last;
    Status result;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) result = os_error(errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        auto child = folder / std::string(name);
        // Only real folders are entered. A symbolic link counts as a file here, so the link itself
        // is handed to remove_file and the tree it points to is not walked.
        bool is_dir = false;
        if (e->d_type == DT_DIR) {
            is_dir = true;
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(child.c_str(), &st) == 0) is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            result = remove_folder_recursive(child, last_name, remove_file);
            if (!result) break;
        } else if (name.substr(0, last_name.size()) == last_name && !last_name.empty()) {
            last.push_back(child);
        } else {
            result = remove_file(child);
            if (!result) break;
        }
    }
    ::closedir(dir);
    // After a failure the held-back files stay in this folder, and the returned error makes each
    // parent level stop before its own held-back files too.
    if (!result) return result;
    for (const auto& p : last) MQ_CHECK(remove_file(p));
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    return {};
}

Status remove_folder_recursive(const std::filesystem::path& folder, std::string_view last_name) {
    return remove_folder_recursive(folder, last_name, remove_file_if_exists);
}

}  // namespace morquel
