// What leaves the window, in a real WebKitGTK webview under Xvfb driven from
// outside: a web link the user clicks (xdotool) goes to the browser, a
// navigation a script starts does not. And the webview's own folders, where
// WebKit keeps what the page stored and fetched, are the user's alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/version.hpp"
#include "lib/config/config_record.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/gtk_child.hpp"
#include "support/private_display.hpp"

namespace {

using morquel::Json;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::have_display;
using morquel::testing::kHtml;
using morquel::testing::kJs;
using morquel::testing::note_child_progress;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

// One link over the whole page, and two navigations the script starts itself:
// at once and from a timer. Then the page asks to be clicked.
constexpr const char* kLinkPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>links</title>
<style>html, body { margin: 0; height: 100%; } a { display: block; position: fixed; inset: 0; }</style>
<script type="module" src="/links.js"></script></head>
<body><a href="http://127.0.0.1:8765/geklikt">naar buiten</a></body></html>)";

constexpr const char* kLinkScript = R"(
localStorage.setItem("bewaard", "ja");
location.href = "http://127.0.0.1:8765/meteen";
setTimeout(() => { location.href = "http://127.0.0.1:8765/uit-een-timer"; }, 0);
await new Promise((r) => setTimeout(r, 300));
document.title = "klik";
)";

mode_t link_test_mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WebviewLinks, OnlyAClickedLinkOpensTheBrowserAndTheWebviewFoldersArePrivate) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "geen xdotool";
    const std::string id = morquel::kBundleId;
    const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / id;
    const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / id;
    // As an earlier version left them: open to every user.
    for (const auto& f : {data, data / "webview", cache, cache / "webview"}) {
        std::filesystem::create_directories(f);
        ::chmod(f.c_str(), 0755);
    }
    std::filesystem::remove_all(cache / "webview");

    // The click must reach our window, not another suite's window on top of it.
    morquel::testing::PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb startte niet";
    const std::string display_name = display.name();
    mode_t old_umask = ::umask(022);
    auto out = run_in_child([display_name](const std::string& report_path) {
        ::setenv("DISPLAY", display_name.c_str(), 1);
        static std::mutex m;
        static std::vector<std::string> opened;
        static morquel::platform::Desktop* desktop = nullptr;
        gtk::Hooks hooks;
        hooks.assets = [](std::string_view path) -> std::optional<morquel::assets::Served> {
            if (path == "/index.html") return morquel::assets::Served{"/index.html", kHtml, kLinkPage};
            if (path == "/links.js") return morquel::assets::Served{"/links.js", kJs, kLinkScript};
            return std::nullopt;
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        hooks.testing.open_external = [report_path](std::string_view uri) {
            std::lock_guard l(m);
            opened.emplace_back(uri);
            note_child_progress(report_path, "geopend: " + std::string(uri));
            if (uri.ends_with("/geklikt")) {
                write_child_report(report_path, Json{{"opened", opened}});
                desktop->exit(0);
            }
        };
        hooks.testing.on_title = [report_path](std::string_view title) {
            note_child_progress(report_path, "titel: " + std::string(title));
            if (title != "klik") return;
            // A real click, from outside the page, on our window's link.
            std::thread([report_path] {
                const std::string cmd = "w=$(xdotool search --onlyvisible --pid " + std::to_string(::getpid()) +
                                        " | head -n 1) && xdotool mousemove --sync --window \"$w\" 120 120 click 1";
                int rc = std::system(cmd.c_str());
                note_child_progress(report_path, "xdotool: " + std::to_string(rc));
            }).detach();
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ::umask(old_umask);
    ASSERT_EQ(out.exit_code, 0) << out.report_text << "\nvoortgang:\n" << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    // The script's own navigations stayed in the page; the click went out.
    EXPECT_EQ((*out.report)["opened"], Json::array({"http://127.0.0.1:8765/geklikt"})) << out.progress;

    for (const auto& f : {data, data / "webview", cache, cache / "webview"}) {
        SCOPED_TRACE(f.string());
        EXPECT_EQ(link_test_mode_of(f), 0700u);
    }
}

}  // namespace
