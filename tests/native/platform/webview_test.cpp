// The window, page serving, command bridge and events in a real WebKitGTK
// webview under Xvfb. Each case runs the desktop in a child process and reads
// back what the page and the native side saw.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "lib/config/config_record.hpp"
#include "platform/linux/bridge_protocol.hpp"
#include "platform/linux/desktop_gtk.hpp"
#include "platform/linux/engine_settings.hpp"
#include "platform/linux/gtk_app.hpp"
#include "platform/linux/window.hpp"
#include "support/foreign_server.hpp"
#include "support/gtk_child.hpp"
#include "support/private_bus.hpp"

using morquel::Error;
using morquel::Json;
using morquel::Reply;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::ForeignServer;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

namespace {

using morquel::testing::have_display;

using Pages = std::map<std::string, std::pair<std::string, std::string>>;  // path -> (mime, body)

// The returned provider owns the map, so it stays usable after the braces the caller passed are
// gone. Paths match by exact text: "/index.html" is found, "/" or "/index.html?x" is not and gives
// nullopt.
gtk::AssetProvider serve_pages(Pages pages) {
    return [pages = std::move(pages)](std::string_view path) -> std::optional<morquel::assets::Served> {
        auto it = pages.find(std::string(path));
        if (it == pages.end()) return std::nullopt;
        return morquel::assets::Served{it->first, it->second.first, it->second.second};
    };
}

using morquel::testing::kHtml;
using morquel::testing::kJs;

// The test page: an inline script the policy must refuse, then the checks.
const char* kBridgePage = R"(<!doctype html><html><head><meta charset="utf-8"><title>test</title>
<script src="/early.js"></script>
<script>window.__inlineRan = true;</script>
<script type="module" src="/checks.js"></script></head><body>bridge</body></html>)";

// Comes from its own URL and sits above the inline script in the page, so the listener is in place
// before the policy refuses that script. A listener in the module would be too late, since modules
// run after the page has been parsed.
const char* kEarlyJs = R"(window.__violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));)";

// The page collects its findings in r and sends them with "report" before it tries to leave, then
// sends "done" from wherever it ended up. The helper settle turns a resolved call into {ok: value}
// and a rejected one into {err: value}. It spells undefined out as text because JSON would drop
// the key. Both listeners are registered before the first command, and the event loop polls at
// most 50 times 20 ms, one second, so a lost event shows as an empty list and not as a hang.
const char* kChecksJs = R"(
const M = window.__MORQUEL__;
const step = (name) => { document.title = "stap:" + name; };
const settle = (p) => p.then((v) => ({ ok: v === undefined ? "undefined" : v }), (e) => ({ err: e }));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const r = {};
r.frozen = Object.isFrozen(M);
r.secure = window.isSecureContext;
r.subtle = !!(window.crypto && crypto.subtle);
r.locks = !!navigator.locks;
r.origin = location.origin;
r.inlineRan = window.__inlineRan === true;
const recovered = [];
const live = [];
const unlisten = await M.listen("morquel://recovered-recordings", (e) => recovered.push(e.payload));
await M.listen("morquel://live", (e) => live.push(e.payload));
r.unlistenIsFunction = typeof unlisten === "function";
step("echo");
r.echo = await settle(M.invoke("echo", { localId: "17", nested: [1, "twee", null] }));
step("fail");
r.fail = await settle(M.invoke("fail", {}));
step("unknown");
r.unknown = await settle(M.invoke("bestaat_niet", {}));
step("throws");
r.throws = await settle(M.invoke("throws", {}));
step("drop");
r.drop = await settle(M.invoke("drop", {}));
step("twice");
r.twice = await settle(M.invoke("twice", {}));
step("later");
r.later = await settle(M.invoke("later", {}));
step("badArgs");
r.badArgs = await settle(M.invoke("echo", { big: 10n }));
step("loneSurrogate");
r.loneSurrogate = await settle(M.invoke("echo", { t: "\ud800" }));
step("noKey");
r.noKey = await settle(window.webkit.messageHandlers.morquel.postMessage(
  JSON.stringify({ kind: "invoke", cmd: "echo", args: {} })));
step("wrongKey");
r.wrongKey = await settle(window.webkit.messageHandlers.morquel.postMessage(
  JSON.stringify({ key: "0".repeat(64), kind: "invoke", cmd: "echo", args: {} })));
step("events");
await settle(M.invoke("emit_now", {}));
for (let i = 0; i < 50 && (recovered.length < 1 || live.length < 1); i++) await wait(20);
r.recovered = recovered;
r.live = live;
unlisten();
r.violations = window.__violations;
const opened = window.open("https://example.org/nieuw-venster");
r.windowOpen = opened === null;
step("report");
await settle(M.invoke("report", r));
step("navigate");
setTimeout(() => { location.href = "http://127.0.0.1:8765/uit-een-timer"; }, 0);
location.href = "http://127.0.0.1:8765/elders";
await wait(400);
await settle(M.invoke("done", { href: location.href }));
)";

// What one child process gathers. The mutex guards report, calls and opened. The desktop pointer
// is not owned and is read without the lock, so setup has to fill it in before a command such as
// emit_now or done uses it.
struct ChildState {
    std::mutex m;
    Json report = Json::object();
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    morquel::platform::Desktop* desktop = nullptr;
};

// Commands of the test's own, one per kind of answer.
bool test_command(ChildState& st, const std::string& report_path, std::string_view name, Json args, Reply reply) {
    {
        // The lock ends with this block. The report and done branches below take the same mutex,
        // which is not recursive, so holding it on would deadlock them.
        std::lock_guard l(st.m);
        // Noted before any branch is chosen, so a command that throws, stays silent or is unknown
        // here still appears in the list.
        st.calls.emplace_back(name);
    }
    // Echo hands the arguments back untouched, so the page can compare the whole round trip.
    // Further down, "drop" has an empty branch on purpose: it counts as handled but never calls
    // reply.
    if (name == "echo")
        reply(args);
    else if (name == "fail")
        reply(Error("koppelen mislukt: de Dorv is niet bereikbaar").context("buiten"));
    else if (name == "throws")
        throw std::runtime_error("stuk");
    else if (name == "drop") {
    } else if (name == "twice") {
        // Two answers to one call. The test expects the page to see "eerste" and the second answer
        // to have no effect.
        reply(Json("eerste"));
        reply(Json("tweede"));
    } else if (name == "later") {
        // The command returns at once and the answer follows about 50 ms later from another
        // thread. The lambda holds its own copy of reply, because the parameter is gone by the
        // time the thread wakes.
        std::thread([reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply(Json(42));
        }).detach();
    } else if (name == "emit_now") {
        // The event goes out before the answer. The page still polls for it after the answer, so
        // the test does not depend on which of the two arrives first.
        st.desktop->emit("morquel://live", Json{{"n", 1}});
        reply(Json(nullptr));
    } else if (name == "report") {
        // Only stored for now. The file is written by "done", so that one report holds the results
        // from before and after the navigation attempts.
        std::lock_guard l(st.m);
        st.report["page"] = args;
        reply(Json(nullptr));
    } else if (name == "done") {
        // The last command of the run. The report is written before exit, since the parent reads
        // it once the child has ended. If a navigation had succeeded, the page would be gone, this
        // command would not come and the parent would find no report.
        std::lock_guard l(st.m);
        st.report["after_navigation"] = args;
        st.report["calls"] = st.calls;
        st.report["opened"] = st.opened;
        write_child_report(report_path, st.report);
        reply(Json(nullptr));
        st.desktop->exit(0);
    } else {
        // False says the name is not one of ours. The page then gets "onbekende opdracht" with the
        // name in it, as "bestaat_niet" shows.
        return false;
    }
    // True says only that the command was taken, not that it was answered: "later" has yet to
    // reply here and "drop" never will.
    return true;
}

// The child runs the page and writes one JSON report; the checks after run_in_child compare it in
// the parent. A failed expectation therefore never stops the page halfway.
TEST(Webview, BridgeAnswersEventsAndPolicyInOurPage) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto out = run_in_child([](const std::string& report_path) {
        // Static, so the hooks can use it without capturing it and it outlives this function's
        // locals, whatever callback still runs.
        static ChildState st;
        gtk::Hooks hooks;
        hooks.assets = serve_pages(
            {{"/index.html", {kHtml, kBridgePage}}, {"/early.js", {kJs, kEarlyJs}}, {"/checks.js", {kJs, kChecksJs}}});
        hooks.command = [report_path](std::string_view n, Json a, Reply r) {
            return test_command(st, report_path, n, std::move(a), std::move(r));
        };
        // Takes the place of opening the browser and keeps each address, so the parent can require
        // that the list stayed empty.
        hooks.testing.open_external = [](std::string_view uri) {
            std::lock_guard l(st.m);
            st.opened.emplace_back(uri);
        };
        // The page puts "stap:" and a name in its title before each step. Those titles become the
        // progress text printed when the child fails, so the last one tells where a stuck run
        // stopped.
        hooks.testing.on_title = [report_path](std::string_view t) {
            morquel::testing::note_child_progress(report_path, std::string(t));
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            // Setup runs before any page script can call a command, and emit_now and done need
            // this pointer.
            st.desktop = &d;
            // Sent before the page exists, as crash recovery does at start-up.
            d.emit("morquel://recovered-recordings", Json(2));
            return {};
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text << "\nvoortgang:\n" << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& p = (*out.report)["page"];

    EXPECT_EQ(p["origin"], "morquel://app");
    EXPECT_EQ(p["frozen"], true);
    EXPECT_EQ(p["secure"], true);
    EXPECT_EQ(p["subtle"], true);
    EXPECT_EQ(p["locks"], true);
    EXPECT_EQ(p["inlineRan"], false);
    // A search in the dumped list, because engines may report the directive as "script-src" or as
    // the narrower "script-src-elem". Both contain this text.
    EXPECT_NE(p["violations"].dump().find("script-src"), std::string::npos) << p["violations"].dump();

    EXPECT_EQ(p["echo"], (Json{{"ok", {{"localId", "17"}, {"nested", {1, "twee", nullptr}}}}}));
    // The added context comes in front of the message. The page gets a plain string: an Error
    // object would have become {} when r was turned into JSON.
    EXPECT_EQ(p["fail"], (Json{{"err", "buiten: koppelen mislukt: de Dorv is niet bereikbaar"}}));
    EXPECT_EQ(p["unknown"], (Json{{"err", "onbekende opdracht `bestaat_niet`"}}));
    // Only the start of the text is fixed. That the later steps have results too shows that an
    // exception in one command does not end the bridge.
    EXPECT_EQ(p["throws"]["err"].get<std::string>().rfind("interne fout in throws", 0), 0u) << p["throws"];
    // The command was taken but its reply was never called. The page must get an error for that,
    // or its promise would wait for ever.
    EXPECT_EQ(p["drop"], (Json{{"err", "de opdracht gaf geen antwoord"}}));
    EXPECT_EQ(p["twice"], (Json{{"ok", "eerste"}}));
    EXPECT_EQ(p["later"], (Json{{"ok", 42}}));
    // JSON cannot hold the BigInt 10n, so this call fails while its arguments are being turned
    // into text and no echo is counted for it.
    EXPECT_EQ(p["badArgs"], (Json{{"err", "ongeldige argumenten voor opdracht echo"}}));
    // A message the native side cannot read (a lone surrogate is no JSON text):
    // refused, and the page gets that as a Dutch error, not the engine's.
    EXPECT_EQ(p["loneSurrogate"], (Json{{"err", gtk::kRefusedMessageText}})) << p["loneSurrogate"];
    // No key, or a wrong one: nothing dispatched; the refusal is the answer.
    const Json refusal = Json(gtk::refusal_answer());
    // These two were posted straight to the handler, not through invoke, so settle saw the
    // handler's own promise. The refusal resolves that promise, which is why it stands under "ok"
    // and not "err".
    EXPECT_EQ(p["noKey"], (Json{{"ok", refusal}}));
    EXPECT_EQ(p["wrongKey"], (Json{{"ok", refusal}}));

    // Emitted once in setup, when nobody was listening yet. Exactly one 2 means the event was kept
    // until the page listened and was not delivered twice.
    EXPECT_EQ(p["recovered"], Json::array({2}));
    EXPECT_EQ(p["live"], Json::array({Json{{"n", 1}}}));
    EXPECT_EQ(p["unlistenIsFunction"], true);
    // The field holds the outcome of opened === null, so true means that no window came.
    EXPECT_EQ(p["windowOpen"], true);

    const Json& calls = (*out.report)["calls"];
    // The page tries echo five times: properly, with a BigInt, with a lone surrogate, without a
    // key and with a wrong key. Only the first may be counted.
    int echoes = 0;
    for (const auto& c : calls) echoes += c == "echo";
    EXPECT_EQ(echoes, 1) << calls.dump();  // the refused calls never reached a command
    EXPECT_EQ((*out.report)["after_navigation"]["href"], "morquel://app/index.html");
    // The navigations the script started, at once or from a timer, and the
    // window.open without a user gesture were refused outright: none of them
    // opened the browser.
    EXPECT_EQ((*out.report)["opened"], Json::array());
}

// The foreign page tries the bridge every way it can and shows what it got in its title.
const char* kForeignPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>vreemd</title></head><body><script>
(async () => {
  const r = {};
  r.global = typeof window.__MORQUEL__;
  r.deliver = typeof window.__MORQUEL_EVENT__;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morquel;
  r.handler = !!h;
  if (h) {
    const step = (name) => { document.title = "stap:" + name; };
const settle = (p) => p.then((v) => (v === undefined ? "undefined" : v), (e) => "err:" + e);
    r.invoke = await settle(h.postMessage(JSON.stringify({ key: "0".repeat(64), kind: "invoke", cmd: "echo", args: {} })));
    r.listen = await settle(h.postMessage(JSON.stringify({ key: "", kind: "listen", event: "morquel://geheim" })));
  }
  await new Promise((res) => setTimeout(res, 300));
  document.title = "vreemd:" + JSON.stringify(r);
})();
</script></body></html>)";

// Our page sends the window on to another origin, whose script looks for the bridge and tries to
// use it. That page has no way to report through a command, so its findings come back in the
// title.
TEST(Webview, ForeignOriginGetsNoBridgeAndNoEvents) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto out = run_in_child([](const std::string& report_path) {
        static ForeignServer server(kForeignPage);
        static std::atomic<int> commands{0};
        static morquel::platform::Desktop* desktop = nullptr;
        // The statics build on each other in this order: the server gives the origin, the origin
        // gives this address, and the address goes into the start page below.
        static std::string foreign = server.origin() + "/vreemd.html";
        gtk::Hooks hooks;
        // The test needs the window to arrive at the foreign server, since only a title set there
        // writes the report. In the bridge test, without this setting, navigations to other
        // origins are refused.
        hooks.testing.extra_origin = server.origin();
        // Our page goes straight to the foreign one.
        static std::string start =
            std::string("<!doctype html><title>start</title><meta http-equiv=\"refresh\" content=\"0;url=") + foreign +
            "\">";
        hooks.assets = serve_pages({{"/index.html", {kHtml, start}}});
        // Accepts every name, so whatever gets through the bridge is counted, not just the echo
        // the page tries.
        hooks.command = [](std::string_view, Json, Reply r) {
            ++commands;
            r(Json(nullptr));
            return true;
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        hooks.testing.on_title = [report_path](std::string_view title) {
            // Lets "start", the plain "vreemd" and the "stap:" titles pass by. Only the final
            // title has the colon after "vreemd", and its JSON starts after those 7 characters.
            if (title.rfind("vreemd:", 0) != 0) return;
            // Text that does not parse is reported as the whole title, so the parent can still
            // show what arrived.
            auto j = morquel::parse_json(title.substr(7));
            Json rep{{"page", j ? *j : Json(std::string(title))}, {"commands", commands.load()}};
            write_child_report(report_path, rep);
            desktop->exit(0);
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& p = (*out.report)["page"];
    EXPECT_EQ(p["global"], "undefined");
    EXPECT_EQ(p["deliver"], "undefined");
    // Either outcome is allowed: no handler at all, or a handler that refuses. The page fills in
    // invoke and listen only when it found one, so they may be read only then.
    if (p["handler"] == true) {
        EXPECT_EQ(p["invoke"], gtk::refusal_answer());
        EXPECT_EQ(p["listen"], gtk::refusal_answer());
    }
    EXPECT_EQ((*out.report)["commands"], 0);
}

TEST(Webview, OpensTheEmbeddedPageInTheMainWindowAndHidesOnClose) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    // A tray host on the bus: the one that brings a hidden window back.
    morquel::testing::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "geen dbus-daemon";
    // Has to run before the child starts: the child waits without a time limit until its desktop
    // sees a tray host.
    bus.spawn_tray_watcher();
    auto out = run_in_child([](const std::string& report_path) {
        ::unsetenv(gtk::kInspectorVariable);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        static std::vector<std::string> served;
        static gtk::GtkDesktop* desktop = nullptr;
        gtk::Hooks hooks;
        hooks.assets = [](std::string_view p) {
            // Notes the order of requests and then serves the program's own embedded files, so
            // this case tests the real page and not a made-up one.
            served.emplace_back(p);
            return morquel::assets::serve(p);
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            // The generic interface is narrowed to the GTK desktop, because the title hook below
            // calls tray_host_present and show_main_window on it.
            desktop = dynamic_cast<gtk::GtkDesktop*>(&d);
            return d.create_tray({});
        };
        hooks.testing.on_title = [report_path](std::string_view title) {
            // The first title with text in it starts all the checks, which then run inside this
            // callback. That is why the waits below turn the GTK loop themselves.
            if (title.empty()) return;
            Json rep{{"title", std::string(title)}, {"served", served}};
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                GtkWindow* w = GTK_WINDOW(l->data);
                // GTK lists every toplevel of the process, so the window is picked by its widget
                // name. If none matches, the report lacks "window" and the parent's comparison
                // fails.
                if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(w)), "main") != 0) continue;
                int width = 0, height = 0;
                // The size the program asked for. The actual size can differ with the screen or
                // the window manager.
                gtk_window_get_default_size(w, &width, &height);
                rep["window"] = {{"title", gtk_window_get_title(w)}, {"width", width}, {"height", height}};
                if (auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)))) {
                    rep["cache_model"] = webkit_web_context_get_cache_model(webkit_web_view_get_context(view));
                    rep["page_cache"] =
                        webkit_settings_get_enable_page_cache(webkit_web_view_get_settings(view)) == TRUE;
                    rep["acceleration"] =
                        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
                    rep["inspector"] =
                        webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) == TRUE;
                }
                while (!desktop->tray_host_present()) gtk_main_iteration();
                // Closing only queues the delete event, so the loop on the next line has to handle
                // it before visibility means anything. The window must survive that, as it is
                // shown again right after.
                gtk_window_close(w);  // as the window manager's close button does
                while (gtk_events_pending()) gtk_main_iteration();
                rep["visible_after_close"] = gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE;
                desktop->show_main_window();
                rep["visible_after_show"] = gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE;
            }
            // Frees the list alone; the windows in it belong to GTK.
            g_list_free(tops);
            write_child_report(report_path, rep);
            desktop->exit(0);
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    EXPECT_EQ(r["title"], "Morquel");
    ASSERT_FALSE(r["served"].empty());
    EXPECT_EQ(r["served"][0], "/index.html");
    EXPECT_EQ(r["window"], (Json{{"title", "Morquel"}, {"width", 1180}, {"height", 800}}));
    EXPECT_EQ(r["inspector"], false) << "the web inspector is on without a developer asking for it";
    EXPECT_EQ(r["visible_after_close"], false);
    EXPECT_EQ(r["visible_after_show"], true);
    // Small caches, no back-forward cache; without a GPU no compositing.
    EXPECT_EQ(r["cache_model"], WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    EXPECT_EQ(r["page_cache"], false);
    // The expected policy depends on the machine the test runs on. With a render node only "never"
    // is ruled out, and the exact policy is left open.
    if (!gtk::has_render_node())
        EXPECT_EQ(r["acceleration"], WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else
        EXPECT_NE(r["acceleration"], WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A developer who asks for the inspector gets it, in a build that is no release.
TEST(Webview, TheInspectorOnlyWhenADeveloperAsks) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    // Being set is not enough: of these three values only "1" may turn the inspector on, and a
    // release build ignores that one too.
    for (const char* asked : {"1", "0", ""}) {
        SCOPED_TRACE(std::string("MORQUEL_WEBVIEW_INSPECTOR=") + asked);
        auto out = run_in_child([asked](const std::string& report_path) {
            ::setenv(gtk::kInspectorVariable, asked, 1);
            // The setup hook captures nothing, so it reads the path from a static. Each round has
            // its own child process, so the static starts fresh with that round's path.
            static std::string path = report_path;
            gtk::Hooks hooks;
            hooks.assets = serve_pages({{"/index.html", {kHtml, "<!doctype html><title>stil</title>"}}});
            // Reads the setting straight away and exits without waiting for the page. The window
            // with its web view must exist by now: otherwise no report is written and the parent's
            // check on it fails.
            hooks.setup = [](morquel::platform::Desktop& d) -> Status {
                GList* tops = gtk_window_list_toplevels();
                for (GList* l = tops; l; l = l->next) {
                    // Other toplevels may be listed as well. One without a child, or whose child
                    // is no web view, is skipped.
                    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
                    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
                    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(child));
                    write_child_report(
                        path, Json{{"inspector", webkit_settings_get_enable_developer_extras(settings) == TRUE}});
                }
                g_list_free(tops);
                d.exit(0);
                return {};
            };
            gtk::run(morquel::build_generated_context(), std::move(hooks));
        });
        ASSERT_EQ(out.exit_code, 0) << out.report_text;
        ASSERT_TRUE(out.report) << out.report_text;
#ifdef MORQUEL_RELEASE
        EXPECT_EQ((*out.report)["inspector"], false);
#else
        EXPECT_EQ((*out.report)["inspector"], std::string(asked) == "1");
#endif
    }
}

TEST(EngineSettings, AGpuIsARenderNode) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // An empty list means the folder is never made, while a single "" means it is made but
        // stays empty.
        std::vector<const char*> entries;
        bool gpu;
    } cases[] = {{"geen map", {}, false},
                 {"lege map", {""}, false},
                 {"alleen een beeldkaart", {"card0", "by-path"}, false},
                 {"met een render-node", {"card0", "renderD128"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id keeps test processes that run side by side apart. The folder is removed
        // before each case as well as after, since "geen map" needs it to be absent.
        fs::path dir = fs::temp_directory_path() / ("morquel-dri-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        for (const char* e : c.entries) {
            // Inside the loop on purpose: with no entries it never runs, and with "" it runs but
            // the next line writes no file.
            fs::create_directories(dir);
            if (*e) std::ofstream(dir / e).put('\n');
        }
        EXPECT_EQ(gtk::has_render_node(dir), c.gpu);
        fs::remove_all(dir);
    }
}

}  // namespace
