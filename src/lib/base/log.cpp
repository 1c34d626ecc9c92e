#include "lib/base/log.hpp"

#include "lib/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace morquel::log {
namespace {

const char* level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

// The log file, open for as long as the log is: a line must reach the file
// when the process has no descriptor left to open it with (which is when the
// warnings that matter are written).
int open_log_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);  // a log of an older version was readable by all
    return fd;
}

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable drained;
    std::deque<std::string> queue;
    std::filesystem::path file;
    int fd = -1;  // the worker's only, while `busy`; else under `m`
    bool open = false;
    bool stop = false;
    bool busy = false;
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [&] { return stop || !queue.empty(); });
            if (queue.empty() && stop) break;
            std::deque<std::string> batch;
            batch.swap(queue);
            busy = true;
            auto path = file;
            lk.unlock();
            write_batch(path, batch);
            lk.lock();
            busy = false;
            drained.notify_all();  // flush waits for an empty queue, open for the batch only
        }
        drained.notify_all();
    }

    void write_batch(const std::filesystem::path& path, const std::deque<std::string>& batch) {
        struct stat st {};
        // Removed from outside (support cleared it): begin a new file.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_nlink == 0)) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) fd = open_log_file(path);
        if (fd < 0 || ::fstat(fd, &st) != 0) return;
        auto size = static_cast<std::uintmax_t>(st.st_size);
        for (const auto& line : batch) {
            // Keep one file: past the limit it is begun afresh. Emptied in
            // place, so it needs no new descriptor, and a second instance
            // that writes to it too goes on in the same file.
            if (size + line.size() > kMaxFileBytes) {
                if (::ftruncate(fd, 0) == 0) size = 0;
            }
            std::size_t done = 0;
            while (done < line.size()) {
                ssize_t n = ::write(fd, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            size += done;
        }
    }
};

Sink& sink() {
    static Sink* s = new Sink();  // never destroyed: threads may log during exit
    return *s;
}

}  // namespace

std::string format_line(long long unix_seconds, std::string_view source, Level level, std::string_view message) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = stamp;
    line += "[";
    line += source;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

void open(const std::filesystem::path& dir, std::string_view name) {
    auto& s = sink();
    (void)make_owner_only_folder(dir);  // the log names what the user recorded and when
    std::unique_lock<std::mutex> lk(s.m);
    // The worker may be writing a batch with the old file: wait for it.
    s.drained.wait(lk, [&] { return !s.busy; });
    s.file = dir / (std::string(name) + ".log");
    s.open = true;
    if (s.fd >= 0) ::close(s.fd);
    // The file exists from the start, so support finds it even before the first line.
    s.fd = open_log_file(s.file);
    if (!s.worker.joinable()) {
        s.stop = false;
        s.worker = std::thread([&s] { s.run(); });
    }
}

void flush() {
    auto& s = sink();
    std::unique_lock<std::mutex> lk(s.m);
    s.drained.wait(lk, [&] { return s.queue.empty() && !s.busy; });
}

void close() {
    auto& s = sink();
    {
        std::lock_guard<std::mutex> lk(s.m);
        s.stop = true;
    }
    s.cv.notify_all();
    if (s.worker.joinable()) s.worker.join();
    std::lock_guard<std::mutex> lk(s.m);
    s.open = false;
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

void write(Level level, std::string_view source, std::string_view message) {
    if (level > Level::Info) return;
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string line = format_line(secs, source, level, message);
    line += '\n';
    auto& s = sink();
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (!s.open) return;
        s.queue.push_back(std::move(line));
    }
    s.cv.notify_one();
}

}  // namespace morquel::log
