// Saving an export inside the app: the page's own `bewaarBestand` in WebKitGTK
// (under tests/env/session.sh) hands a file to `bewaar_export` through the real
// bridge and command table. Measured: the time from the call to the answer,
// and the peak memory (VmHWM) of the app process and of WebKit's web process,
// for a 20 MB file beside a 1 KB reference run. BENCH_MB sets the size.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/base/runtime.hpp"
#include "lib/config/assets.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/gtk_child.hpp"
#include "support/temp_dir.hpp"

using namespace morquel;
namespace gtk = morquel::platform::gtk;

namespace {

// The title starts as "bench". The script changes it when its run is over, and that change is the
// signal on_title waits for.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<script type="module" src="/bench.js"></script></head><body></body></html>)";

// Takes the first line that starts with `field`, so pass the name with its colon. atol skips the
// blanks after it and stops at the unit: "VmHWM:   51200 kB" gives 51200. A process that has gone,
// or a missing field, gives 0.
long status_kb(const std::string& pid, const char* field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// Answers "0" when the process has ended meanwhile, which also ends the walk up the parents in
// web_process_peak_kb.
std::string parent_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PPid:", 0) == 0) return std::to_string(std::atol(line.c_str() + 5));
    return "0";
}

// The largest VmHWM among WebKit's web processes that descend from us.
long web_process_peak_kb() {
    // This runs inside the app process, from on_title, so its own pid is the ancestor to look for.
    // Web processes of other programs on the machine do not count.
    const std::string self = std::to_string(::getpid());
    long best = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        std::string pid = e->d_name;
        // /proc also holds entries that are not processes; those with a name of digits alone are.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        // The kernel cuts comm to 15 characters, so "WebKitWebProcess" (16) reads as
        // "WebKitWebProces". Comparing with the full name would match nothing.
        if (name.rfind("WebKitWebProces", 0) != 0) continue;
        // Climbs through the parents, because the web process need not be a direct child of the
        // app.
        for (std::string p = pid; p != "0" && p != "1"; p = parent_of(p)) {
            if (p == self) {
                best = std::max(best, status_kb(pid, "VmHWM:"));
                break;
            }
        }
    }
    ::closedir(d);
    return best;
}

Json run_once(std::size_t bytes, const std::filesystem::path& downloads) {
    auto out = testing::run_in_child(
        [&](const std::string& report_path) {
            setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
            // The size is pasted in front of the script, so a reference run begins with "const N =
            // 1000;". Filling the array happens before t0; building the Blob falls inside the
            // measured time. The string is static so that the assets hook can use it without a
            // capture.
            static std::string driver = "const N = " + std::to_string(bytes) + R"JS(;
import { bewaarBestand } from "/components/download.js";
const bytes = new Uint8Array(N);
for (let i = 0; i < N; i++) bytes[i] = (i * 131 + 7) & 255;
const t0 = performance.now();
let r;
try { r = { pad: await bewaarBestand(new Blob([bytes]), "verslag.pdf") }; } catch (e) { r = { fout: String(e) }; }
r.ms = performance.now() - t0;
document.title = "klaar:" + JSON.stringify(r);
)JS";
            static Runtime runtime;
            static App app;
            // Filled by the setup hook and used by on_title to quit, so setup has to run before
            // the page reports.
            static platform::Desktop* desktop = nullptr;
            app.runtime = &runtime;
            app.state = std::make_shared<AppState>();
            gtk::Hooks hooks;
            hooks.assets = [](std::string_view path) -> std::optional<assets::Served> {
                // Just the page and its driver are replaced here. Other paths, such as
                // /components/download.js, come from the app's own assets.
                if (path == "/index.html") return assets::Served{"/index.html", "text/html; charset=utf-8", kPage};
                if (path == "/bench.js") return assets::Served{"/bench.js", "text/javascript; charset=utf-8", driver};
                return assets::serve(path);
            };
            hooks.setup = [](platform::Desktop& d) -> Status {
                desktop = &d;
                return {};
            };
            hooks.command = [](std::string_view name, Json args, Reply reply) {
                return dispatch(app, name, std::move(args), std::move(reply));
            };
            hooks.testing.on_title = [report_path](std::string_view title) {
                // Skips the page's first title and lets through the one with the result; the 6
                // characters of "klaar:" are cut off before parsing.
                if (title.rfind("klaar:", 0) != 0) return;
                auto j = parse_json(title.substr(6));
                Json r = j ? *j : Json(std::string(title));
                // Both peaks are read while the processes still run, since their /proc entries
                // vanish with them. The report is written before exit for the same reason: it is
                // the last thing this process has to do.
                r["app_peak_kb"] = status_kb("self", "VmHWM:");
                r["web_peak_kb"] = web_process_peak_kb();
                testing::write_child_report(report_path, r);
                desktop->exit(0);
            };
            gtk::run(build_generated_context(), std::move(hooks));
        },
        std::chrono::seconds(300));
    // A run without a report gets the same "fout" key the script sets when saving throws, so print
    // and main need to check one key.
    return out.report ? *out.report : Json{{"fout", out.report_text}};
}

void print(const char* what, const Json& r) {
    if (r.contains("fout")) {
        std::printf("%-18s MISLUKT: %s\n", what, r["fout"].dump().c_str());
        return;
    }
    std::printf("%-18s %8.0f ms   app peak %7.1f MB   web process peak %7.1f MB\n", what, r["ms"].get<double>(),
                r["app_peak_kb"].get<double>() / 1024, r["web_peak_kb"].get<double>() / 1024);
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "geen DISPLAY: draai onder tests/env/session.sh\n");
        return 2;
    }
    const double mb = std::getenv("BENCH_MB") ? std::atof(std::getenv("BENCH_MB")) : 20.0;
    test::TempDir dir("morquel-export-app-bench");
    auto ref = run_once(1000, dir.path());
    // Megabytes are decimal here: 20 gives 20,000,000 bytes.
    auto big = run_once(static_cast<std::size_t>(mb * 1e6), dir.path());
    std::printf("bewaar_export from the page, in WebKitGTK:\n");
    print("1 KB (reference)", ref);
    print((std::to_string(static_cast<int>(mb)) + " MB").c_str(), big);
    if (!ref.contains("fout") && !big.contains("fout")) {
        // The peaks are in units of 1024 bytes, so dividing by 1024 gives MiB, while the file size
        // is in decimal MB. The factor 1.048576 brings them together: 60 MiB extra for a 20 MB
        // file is 60 / 20 * 1.048576, about 3.1 times the file.
        std::printf("increase over the reference: app %+.1f MB, web process %+.1f MB (%.1f and %.1f times the file)\n",
                    (big["app_peak_kb"].get<double>() - ref["app_peak_kb"].get<double>()) / 1024,
                    (big["web_peak_kb"].get<double>() - ref["web_peak_kb"].get<double>()) / 1024,
                    (big["app_peak_kb"].get<double>() - ref["app_peak_kb"].get<double>()) / 1024 / mb * 1.048576,
                    (big["web_peak_kb"].get<double>() - ref["web_peak_kb"].get<double>()) / 1024 / mb * 1.048576);
    }
    return 0;
}
