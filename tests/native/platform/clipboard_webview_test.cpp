// The page reads the clipboard only in our own origin: the pairing screen's
// "Plakken" pastes the pairing message that another program copied, in the
// real embedded interface, and a page of another origin gets nothing, neither
// from the engine's reader nor from the native one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>
#include <thread>

#include "lib/base/runtime.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/app_state.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/clipboard_gtk.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/foreign_server.hpp"
#include "support/gtk_child.hpp"

namespace {

using morquel::Json;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::ForeignServer;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

constexpr const char* kMessage = "Koppelbericht van je beheerder\nCode: 4821-7730";

// Another program that owns the clipboard with the message: xclip in the
// foreground answers every request until it is stopped.
class ForeignOwner {
public:
    explicit ForeignOwner(const std::string& text) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            close(fds[0]);
            close(fds[1]);
            execlp("xclip", "xclip", "-selection", "clipboard", "-quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) pid_ = -1;
        close(fds[1]);
    }
    ~ForeignOwner() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ForeignOwner(const ForeignOwner&) = delete;
    ForeignOwner& operator=(const ForeignOwner&) = delete;
    // Once xclip's own read gives the text back, the clipboard is its.
    bool owns(const std::string& text) const {
        for (;;) {
            if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) return false;
            FILE* out = popen("xclip -selection clipboard -o 2>/dev/null", "r");
            std::string got;
            char buf[256];
            for (size_t n; out && (n = fread(buf, 1, sizeof buf, out)) > 0;) got.append(buf, n);
            if (out) pclose(out);
            if (got == text) return true;
            usleep(100 * 1000);
        }
    }

private:
    pid_t pid_ = -1;
};

struct Poll {
    std::string report_path;
    std::string script;  // answers "wacht" until it has its result
    morquel::platform::Desktop* desktop = nullptr;
    bool asked = false;
};

WebKitWebView* main_view() {
    WebKitWebView* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !found; l = l->next) {
        GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
        if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(tops);
    return found;
}

// Runs the poll's script in the view every 100 ms, as the user's click
// would (the engine counts a script from the embedder as a user gesture),
// until it answers something other than "wacht"; that is the report.
gboolean poll_page(gpointer data) {
    auto* p = static_cast<Poll*>(data);
    WebKitWebView* view = main_view();
    if (!view || p->asked) return G_SOURCE_CONTINUE;
    p->asked = true;
    webkit_web_view_evaluate_javascript(
        view, p->script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Poll*>(data);
            p->asked = false;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!v) return;
            char* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
            std::string answer = text ? text : "wacht";
            g_free(text);
            g_object_unref(v);
            if (answer == "wacht") return;
            auto j = morquel::parse_json(answer);
            write_child_report(p->report_path, j ? *j : Json(answer));
            p->desktop->exit(0);
        },
        p);
    return G_SOURCE_CONTINUE;
}

// The clipboard holds the message; our hooks answer what an unpaired boot
// asks. With `real`, the clipboard and the pairing state are that app's own
// commands, as the app runs them.
void run_with_clipboard(Poll& poll, gtk::Hooks hooks, morquel::App* real = nullptr) {
    static Poll* p = &poll;
    static morquel::App* app = real;
    hooks.command = [](std::string_view name, Json args, morquel::Reply reply) {
        if (app && (name == "klembord_lezen" || name == "is_paired"))
            return morquel::dispatch(*app, name, std::move(args), std::move(reply));
        if (name == "klembord_lezen") {
            // As a command runs: on a thread of its own, the main loop free.
            std::thread([reply] {
                static gtk::SystemClipboard clipboard;
                auto text = clipboard.read_text();
                reply(text ? Json(*text) : Json(nullptr));
            }).detach();
        } else if (name == "is_paired")
            reply(Json(false));
        else if (name == "proxy_base" || name == "toggle_shortcut" || name == "notify_native")
            reply(Json(nullptr));
        else if (name == "app_versie")
            reply(Json("1.2.4"));
        else
            return false;
        return true;
    };
    hooks.setup = [](morquel::platform::Desktop& d) -> Status {
        p->desktop = &d;
        g_timeout_add(100, poll_page, p);
        return {};
    };
    gtk::run(morquel::build_generated_context(), std::move(hooks));
}

void expect_plakken_pastes();
void expect_another_origin_refused();
void expect_paired_read_refused();

// One test for both sides: the clipboard belongs to the whole display, and a
// child that ends takes what it put there along.
TEST(ClipboardWebview, PlakkenPastesInOurOriginAndAnotherOriginIsRefused) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    ForeignOwner owner(kMessage);
    ASSERT_TRUE(owner.owns(kMessage)) << "xclip neemt het klembord niet";
    {
        SCOPED_TRACE("ons koppelscherm");
        expect_plakken_pastes();
    }
    {
        SCOPED_TRACE("een andere herkomst");
        expect_another_origin_refused();
    }
    {
        SCOPED_TRACE("een gekoppeld apparaat");
        expect_paired_read_refused();
    }
}

void expect_plakken_pastes() {
    auto out = run_in_child([](const std::string& report_path) {
        static Poll poll{report_path, R"JS((() => {
          const knop = document.querySelector('[data-rol="plak"]');
          if (!knop) return "wacht";
          const veld = document.querySelector("#koppelbericht");
          const hulp = document.querySelector("#koppelbericht-hulp");
          if (!window.__geplakt) { window.__geplakt = hulp.textContent; knop.click(); return "wacht"; }
          if (!veld.value && hulp.textContent === window.__geplakt) return "wacht";
          return JSON.stringify({ veld: veld.value, hulp: hulp.textContent });
        })())JS"};
        run_with_clipboard(poll, gtk::Hooks{});
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    EXPECT_EQ((*out.report)["veld"], kMessage) << out.report->dump();
}

// Another origin in the same window asks for the clipboard and is refused; it
// has the clipboard interface, so the refusal is ours, not a missing feature.
void expect_another_origin_refused() {
    auto out = run_in_child([](const std::string& report_path) {
        static ForeignServer server(R"(<!doctype html><meta charset="utf-8"><title>vreemd</title>
<button id="lees">lees</button><script>
document.querySelector("#lees").addEventListener("click", () => {
  window.__uitkomst = { api: typeof navigator.clipboard, veilig: window.isSecureContext };
  navigator.clipboard.readText().then(
    (t) => { window.__uitkomst.gelezen = t; },
    (e) => { window.__uitkomst.geweigerd = String(e && e.name); });
  const brug = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morquel;
  window.__uitkomst.brug = typeof brug;
  if (brug) {
    brug.postMessage(JSON.stringify({ kind: "invoke", cmd: "klembord_lezen", args: {} })).then(
      (t) => { window.__uitkomst.native = String(t); },
      (e) => { window.__uitkomst.native = "fout " + String(e); });
  } else window.__uitkomst.native = "geen brug";
});
</script>)");
        static std::string start =
            "<!doctype html><title>start</title><meta http-equiv=\"refresh\" content=\"0;url=" + server.origin() +
            "/vreemd.html\">";
        static Poll poll{report_path, R"JS((() => {
          if (location.protocol !== "http:") return "wacht";
          const knop = document.querySelector("#lees");
          if (!knop) return "wacht";
          if (!window.__geklikt) { window.__geklikt = true; knop.click(); return "wacht"; }
          const u = window.__uitkomst;
          if (!u || (u.gelezen === undefined && u.geweigerd === undefined) || u.native === undefined) return "wacht";
          return JSON.stringify(u);
        })())JS"};
        gtk::Hooks hooks;
        hooks.testing.extra_origin = server.origin();
        hooks.assets = [](std::string_view) -> std::optional<morquel::assets::Served> {
            return morquel::assets::Served{"/index.html", "text/html", start};
        };
        run_with_clipboard(poll, std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    EXPECT_EQ(r["api"], "object") << r.dump();
    EXPECT_FALSE(r.contains("gelezen")) << r.dump();
    EXPECT_EQ(r["geweigerd"], "NotAllowedError") << r.dump();
    // The native reader answers our own page only: the page reaches the
    // bridge, and the bridge refuses it.
    EXPECT_EQ(r["brug"], "object") << r.dump();
    EXPECT_NE(r["native"].get<std::string>().find("geweigerd"), std::string::npos) << r.dump();
    EXPECT_EQ(r["native"].get<std::string>().find("Koppelbericht"), std::string::npos) << r.dump();
}

// On a paired device our own page reads nothing: its script, from a timer and
// not from a click on "Plakken", asks the app's own command, which refuses.
void expect_paired_read_refused() {
    auto out = run_in_child([](const std::string& report_path) {
        static morquel::Runtime runtime;
        static gtk::SystemClipboard clipboard;
        static morquel::App app;
        char dir[] = "/tmp/morquel-gekoppeld.XXXXXX";
        if (!mkdtemp(dir)) _exit(3);
        FILE* config = fopen((std::string(dir) + "/config.json").c_str(), "w");
        if (!config) _exit(3);
        fputs(R"({"base_url":"https://dorv.local:8443","user_id":42,"device_name":"Werkplek"})", config);
        fclose(config);
        app.state = std::make_shared<morquel::AppState>();
        app.state->data_dir = dir;
        app.runtime = &runtime;
        app.clipboard = &clipboard;
        static Poll poll{report_path, R"JS((() => {
          const brug = window.__MORQUEL__;
          if (!brug) return "wacht";
          if (!window.__gevraagd) {
            window.__gevraagd = true;
            setTimeout(() => {
              Promise.all([brug.invoke("is_paired", {}), brug.invoke("klembord_lezen", {})]).then(
                ([gekoppeld, t]) => { window.__uitkomst = { gekoppeld, gelezen: String(t) }; },
                (e) => { window.__uitkomst = { geweigerd: String(e && e.message ? e.message : e) }; });
            }, 300);
            return "wacht";
          }
          return window.__uitkomst ? JSON.stringify(window.__uitkomst) : "wacht";
        })())JS"};
        run_with_clipboard(poll, gtk::Hooks{}, &app);
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    EXPECT_FALSE(r.contains("gelezen")) << r.dump();
    ASSERT_TRUE(r.contains("geweigerd")) << r.dump();
    EXPECT_NE(r["geweigerd"].get<std::string>().find("alleen te lezen tijdens het koppelen"), std::string::npos)
        << r.dump();
    EXPECT_EQ(r["geweigerd"].get<std::string>().find("Koppelbericht"), std::string::npos) << r.dump();
}

}  // namespace
