// Saving a 20 MB export as the page sends it: one bridge message whose `data`
// is a JSON array of 20 million numbers. Ours reads the message with the
// streaming reader straight into bytes and saves on the calling thread; the
// reference reads the same message into a document tree first (the plain JSON
// parse) and copies the array into bytes. Each run is a process of its own, so
// wall time and peak memory (maximum resident set) are its own. BENCH_MB sets
// the size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "lib/base/json.hpp"
#include "lib/review/save_export.hpp"
#include "lib/shell/command_message.hpp"
#include "lib/shell/commands.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;  // of the measured part, without making the message
    long max_rss_kb = 0;
    bool ok = false;
};

// The child answers the seconds of its measured part (negative: it failed).
Run measure(const std::function<double()>& child) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        double s = child();
        (void)!::write(fds[1], &s, sizeof s);
        ::_exit(s >= 0 ? 0 : 1);
    }
    ::close(fds[1]);
    Run r;
    double s = -1;
    if (::read(fds[0], &s, sizeof s) != sizeof s) s = -1;
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    r.seconds = s;
    r.max_rss_kb = ru.ru_maxrss;
    r.ok = s >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The text JSON.stringify makes of the page's message.
std::string message(std::size_t bytes) {
    std::string m =
        R"({"key":"0123456789abcdef","kind":"invoke","cmd":"bewaar_export","args":{"naam":"verslag.pdf","data":[)";
    m.reserve(m.size() + bytes * 4 + 8);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i) m += ',';
        m += std::to_string((i * 131 + 7) % 256);
    }
    m += "]}}";
    return m;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const double mb = std::getenv("BENCH_MB") ? std::atof(std::getenv("BENCH_MB")) : 20.0;
    const auto bytes = static_cast<std::size_t>(mb * 1e6);
    test::TempDir dir("morquel-export-bench");
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_DOWNLOAD_DIR", dir.path().c_str(), 1);
    const CommandSpec* spec = command_table().find("bewaar_export");
    App app;
    app.state = std::make_shared<AppState>();

    // Each child makes its own message, so the message counts in every run alike.
    std::size_t text_size = 0;
    auto base = measure([&] { return message(bytes).empty() ? -1.0 : 0.0; });
    text_size = message(bytes).size();
    auto ours = measure([&] {
        auto text = message(bytes);
        auto t0 = std::chrono::steady_clock::now();
        auto m = parse_command_message(text);
        if (!m) return -1.0;
        auto r = run_command(app, *spec, (*m)["args"]);
        double s = since(t0);
        return r.ok() && fs::file_size(r->get<std::string>()) == bytes ? s : -1.0;
    });
    auto ref = measure([&] {
        auto text = message(bytes);
        auto t0 = std::chrono::steady_clock::now();
        auto m = parse_json(text);
        if (!m) return -1.0;
        auto data = arg_bytes((*m)["args"], "bewaar_export", "data");
        if (!data) return -1.0;
        auto r = save_export(dir.path(), "verslag.pdf", *data);
        double s = since(t0);
        return r.ok() && fs::file_size(*r) == bytes ? s : -1.0;
    });
    const double base_mb = base.max_rss_kb / 1024.0;
    std::printf("file: %.1f MB, message text: %.1f MB (peak of making the message alone: %.1f MB)\n", bytes / 1e6,
                text_size / 1e6, base_mb);
    std::printf("%-34s %7.2f s  peak %7.1f MB  above the message %7.1f MB  %s\n", "streaming reader (ours)",
                ours.seconds, ours.max_rss_kb / 1024.0, ours.max_rss_kb / 1024.0 - base_mb, ours.ok ? "ok" : "MISLUKT");
    std::printf("%-34s %7.2f s  peak %7.1f MB  above the message %7.1f MB  %s\n", "document tree (reference)",
                ref.seconds, ref.max_rss_kb / 1024.0, ref.max_rss_kb / 1024.0 - base_mb, ref.ok ? "ok" : "MISLUKT");
    std::printf("ratio ours/reference: time %.2f, memory above the message %.3f\n", ours.seconds / ref.seconds,
                (ours.max_rss_kb / 1024.0 - base_mb) / (ref.max_rss_kb / 1024.0 - base_mb));
    return ours.ok && ref.ok ? 0 : 1;
}
