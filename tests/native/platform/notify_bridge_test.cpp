// A toast's system notification from a real page in WebKitGTK, through the
// real bridge and command table, to a mocked notification daemon on a bus of
// this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/base/runtime.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/fake_keychain.hpp"
#include "support/gtk_child.hpp"
#include "support/private_bus.hpp"

namespace morquel {
namespace {

namespace gtk = platform::gtk;
using testing::PrivateBus;
using testing::read_text;
using testing::run_in_child;
using testing::wait_until;
using testing::write_child_report;

// Hang guards only: a busy machine may take long, never this long.
constexpr auto kGuard = std::chrono::seconds(100);

// The script must be a module, because kChecks uses await at its top level.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>melding</title>
<script type="module" src="/checks.js"></script></head><body>melding</body></html>)";

// settle turns success and failure alike into a plain object, so a rejected call does not stop the
// script before it reports. An undefined result becomes the string "undefined", since JSON would
// drop the key; that keeps it apart from null.
const char* kChecks = R"(
const M = window.__MORQUEL__;
const settle = (p) => p.then((v) => ({ ok: v === undefined ? "undefined" : v }), (e) => ({ err: e }));
const r = {};
r.shown = await settle(M.invoke("notify_native", { tekst: "Verslag ‘intake’ is klaar" }));
r.missing = await settle(M.invoke("notify_native", {}));
await M.invoke("report", r);
)";

using morquel::testing::have_display;

TEST(NotifyBridge, ATextFromThePageBecomesASystemNotification) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    const std::string log = bus.dir() + "/daemon.log";
    // Started before the child, so that the daemon's log and process are there when the page sends
    // its text.
    ASSERT_GT(bus.spawn_notification_daemon(log), 0);

    auto out = run_in_child(
        [&](const std::string& report_path) {
            // Static, because the hooks and the detached thread below use these objects from
            // outside this scope.
            static fakes::FakeKeychain keychain;
            static Runtime runtime(2, 2);
            static App app;
            static platform::Desktop* desktop = nullptr;
            app.keychain = &keychain;
            app.runtime = &runtime;
            app.state = std::make_shared<AppState>();
            gtk::Hooks hooks;
            hooks.assets = [](std::string_view path) -> std::optional<assets::Served> {
                if (path == "/index.html") return assets::Served{"/index.html", "text/html; charset=utf-8", kPage};
                if (path == "/checks.js")
                    return assets::Served{"/checks.js", "text/javascript; charset=utf-8", kChecks};
                return std::nullopt;
            };
            // Keeps the pointer twice: app.desktop for the commands, and desktop for the reporting
            // thread, which ends the application through it.
            hooks.setup = [](platform::Desktop& d) -> Status {
                desktop = &d;
                app.desktop = &d;
                return {};
            };
            // Only "report" is answered here; other names, notify_native among them, go on to
            // dispatch and so through the real command table.
            hooks.command = [report_path, log](std::string_view name, Json args, Reply reply) {
                if (name == "report") {
                    // The notification leaves on a thread of its own: the child
                    // stays until the daemon has it.
                    std::thread([report_path, log, args = std::move(args), reply = std::move(reply)] {
                        // The loop has no limit of its own. If the notification does not arrive,
                        // the time limit given to run_in_child has to end the wait.
                        while (read_text(log).find("Notify") == std::string::npos)
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        // Written before the exit, because the parent reads the report once the
                        // child has ended.
                        write_child_report(report_path, args);
                        reply(Json(nullptr));
                        desktop->exit(0);
                    }).detach();
                    return true;
                }
                return dispatch(app, name, std::move(args), std::move(reply));
            };
            gtk::run(build_generated_context(), std::move(hooks));
        },
        std::chrono::duration_cast<std::chrono::seconds>(kGuard));
    ASSERT_EQ(out.exit_code, 0) << out.report_text << "\nvoortgang:\n" << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;

    // A null here means the command replied with null; an undefined result would have read
    // "undefined".
    EXPECT_EQ(r["shown"], (Json{{"ok", nullptr}}));
    EXPECT_EQ(r["missing"], (Json{{"err",
                                   "invalid args `tekst` for command `notify_native`: command notify_native "
                                   "missing required key tekst"}}));
    // Notify(app_name, replaces_id, icon, summary, body, …): one, for the one text.
    const std::string seen = read_text(log);
    EXPECT_NE(seen.find("\"Morquel\" 0 \"\" \"Morquel\" \"Verslag ‘intake’ is klaar\""), std::string::npos) << seen;
    // First and last occurrence coincide only when there is one call, so the invoke without tekst
    // sent nothing. The check above has already ruled out that both are npos.
    EXPECT_EQ(seen.find("Notify"), seen.rfind("Notify")) << seen;
}

}  // namespace
}  // namespace morquel
