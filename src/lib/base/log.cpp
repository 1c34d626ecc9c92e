#include "lib/base/log.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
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

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable drained;
    std::deque<std::string> queue;
    std::filesystem::path file;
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
            if (queue.empty()) drained.notify_all();
        }
        drained.notify_all();
    }

    static void write_batch(const std::filesystem::path& path, const std::deque<std::string>& batch) {
        for (const auto& line : batch) {
            std::error_code ec;
            auto size = std::filesystem::file_size(path, ec);
            // Keep one file: past the limit it is deleted and begun afresh.
            if (!ec && size + line.size() > kMaxFileBytes) std::filesystem::remove(path, ec);
            std::ofstream out(path, std::ios::app | std::ios::binary);
            out << line;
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
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::lock_guard<std::mutex> lk(s.m);
    s.file = dir / (std::string(name) + ".log");
    s.open = true;
    // The file exists from the start, so support finds it even before the first line.
    std::ofstream(s.file, std::ios::app | std::ios::binary);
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
