// The conversation screen inside the app: the real embedded interface in
// WebKitGTK under Xvfb, the real loopback proxy and the real command table.
// An export lands in the XDG Downloads folder through `bewaar_export`, and a
// chat answer streams through the proxy piece by piece.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/runtime.hpp"
#include "lib/config/assets.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/child_proxy.hpp"
#include "support/gtk_child.hpp"
#include "support/stand_in_dorv.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using morquel::Json;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

// Runs before the interface boots: opens the conversation, then drives the
// export and the chat and reports in the title.
constexpr const char* kDriver = R"JS(
location.hash = "#/gesprek/12";
const r = { partials: [] };
// Each step in the title first, so a child that hangs says where.
const step = (name) => { document.title = "stap:" + name; };
const until = (test) => new Promise((resolve) => {
  const t = setInterval(() => { const v = test(); if (v) { clearInterval(t); resolve(v); } }, 25);
});
(async () => {
  try {
    step("exportknop");
    const knop = await until(() => document.querySelector('.export-inhoud [data-formaat="markdown"]'));
    knop.click();
    step("melding na export");
    r.toast = await until(() => [...document.querySelectorAll('.toast')].map((t) => t.textContent).find((t) => t.startsWith("Bestand opgeslagen: ") || t.includes("niet worden opgeslagen")));
    step("chat openen");
    document.querySelector('[data-rol="chat"]').click();
    const invoer = await until(() => document.querySelector('.chat-kolom input'));
    // Watching before the question leaves, so no delta is drawn unseen.
    const kolom = document.querySelector('.chat-kolom');
    const kijker = new MutationObserver(() => {
      const t = kolom.querySelector('.bericht.antwoord')?.textContent;
      if (t && t !== "Even lezen…" && r.partials[r.partials.length - 1] !== t) {
        r.partials.push(t);
        // The Dorv holds the rest of the answer until this part is drawn.
        if (r.partials.length === 1) step("deel getoond");
      }
    });
    kijker.observe(kolom, { childList: true, characterData: true, subtree: true });
    invoer.value = "Wat is afgesproken?";
    document.querySelector('.chat-kolom form').requestSubmit();
    step("eerste antwoord");
    const bel = await until(() => document.querySelector('.bericht.antwoord strong')?.closest('.bericht.antwoord'));
    kijker.disconnect();
    r.answer = bel.textContent;
    // A second answer that the Dorv holds open; closing the panel must end it there.
    invoer.value = "En verder?";
    document.querySelector('.chat-kolom form').requestSubmit();
    step("tweede antwoord");
    await until(() => document.querySelectorAll('.bericht.antwoord')[1]?.textContent.includes("dat Jan belt."));
    document.querySelector('.chat-kolom [data-sluit]').click();
    r.closed = true;
  } catch (e) {
    r.error = String(e);
  }
  document.title = "klaar:" + JSON.stringify(r);
})();
)JS";

TEST(ReviewWebview, ExportLandsInDownloadsAndChatStreamsThroughTheProxy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto dorv = morquel::test::StandInDorv::start();
    const std::string report = "## Doel\nJan wil rust.\n## Afspraken\n- Jan belt de huisarts.";
    // The same text stands in `report` and in `approved.markdown`, both at version 2, so one
    // string is enough to check the saved file against.
    Json g = {
        {"id", 12},
        {"title", "Intake Jan"},
        {"status", "goedgekeurd"},
        {"report", report},
        {"report_version", 2},
        {"transcript", true},
        {"transcript_lines", Json::array({Json{{"id", 1}, {"ts", "00:05"}, {"speaker", "Jan"}, {"text", "Ik bel."}}})},
        {"approved",
         {{"reviewer_name", "Anna"},
          {"approved_at", "2026-03-03T10:00:00Z"},
          {"report_version", 2},
          {"markdown", report}}}};
    dorv->control("PUT", "/web/gesprek/12", &g);
    // The deltas joined give the answer without its asterisks. The driver takes the first `strong`
    // in a bubble as the sign that the finished answer has replaced the streamed text, so the
    // answer needs its bold word. `holdFor` has to match the driver's second question letter for
    // letter.
    Json chat = {{"deltas", {"Er is ", "afgesproken ", "dat Jan belt."}},
                 {"answer", "Er is afgesproken dat **Jan** belt."},
                 {"everyMs", 20},
                 {"gateAfter", 1},
                 {"holdFor", "En verder?"}};
    dorv->control("PUT", "/web/chat", &chat);
    Json exp = {{"markdownName", "Intake Jan"}};
    dorv->control("PUT", "/web/export", &exp);
    const auto endpoints = morquel::test::endpoints_of(*dorv);

    morquel::test::TempDir home("morquel-review-webview");
    // A nested folder with an unusual name: an export that ignored XDG_DOWNLOAD_DIR and fell back
    // on a Downloads folder under HOME would not be found here.
    fs::create_directories(home / "Documenten" / "Binnen");
    const fs::path downloads = home / "Documenten" / "Binnen";

    auto out = run_in_child(
        [&](const std::string& report_path) {
            // Set inside the child, before the proxy and the interface start, so the test process
            // keeps its own environment.
            setenv("HOME", home.path().c_str(), 1);
            setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
            // Static because the asset, setup and command hooks below capture nothing and still
            // have to reach these objects.
            static std::string base = morquel::test::start_child_proxy(endpoints);
            static morquel::platform::Desktop* desktop = nullptr;
            static morquel::Runtime runtime;
            static morquel::App app;
            app.runtime = &runtime;
            app.state = std::make_shared<morquel::AppState>();
            gtk::Hooks hooks;
            // Serves the driver under a path of its own and passes the other paths on to the
            // embedded assets, of which only the index page is altered.
            hooks.assets = [](std::string_view path) -> std::optional<morquel::assets::Served> {
                if (path == "/naar-gesprek.js")
                    return morquel::assets::Served{"/naar-gesprek.js", "text/javascript; charset=utf-8", kDriver};
                auto served = morquel::assets::serve(path);
                if (served && served->path == "/index.html") {
                    // A plain script runs while the page is being parsed, a module only after it,
                    // so the driver sets the conversation's hash before the interface looks at it.
                    // The search text must occur in the page: without it `find` gives npos and
                    // `insert` throws.
                    auto at = served->body.find("<script type=\"module\"");
                    served->body.insert(at, "<script src=\"naar-gesprek.js\"></script>\n");
                }
                return served;
            };
            hooks.setup = [](morquel::platform::Desktop& d) -> Status {
                desktop = &d;
                return {};
            };
            // Fixed answers for what the interface asks around the conversation; other names,
            // `bewaar_export` among them, go to the real command table, and its verdict on whether
            // the name is known is returned. `proxy_base` is what leads the page's requests to the
            // child's own proxy.
            hooks.command = [](std::string_view name, Json args, morquel::Reply reply) {
                if (name == "is_paired")
                    reply(Json(true));
                else if (name == "proxy_base")
                    reply(Json(base));
                else if (name == "toggle_shortcut")
                    reply(Json(nullptr));
                else if (name == "recording_status")
                    reply(Json{{"active", false}});
                else if (name == "list_pending")
                    reply(Json::array());
                else if (name == "notify_native" || name == "app_versie")
                    reply(Json(nullptr));
                else
                    return morquel::dispatch(app, name, std::move(args), std::move(reply));
                return true;
            };
            // The document title is the page's only channel to the test: `stap:` marks progress,
            // `klaar:` carries the result.
            hooks.testing.on_title = [report_path, d = dorv.get()](std::string_view title) {
                if (title.rfind("stap:", 0) == 0)
                    morquel::testing::note_child_progress(report_path, std::string(title));
                // Lets the held answer go on once its first part is on screen. Without this the
                // deltas, 20 ms apart, could be drawn in one go and leave a single partial.
                if (title == "stap:deel getoond") d->control("POST", "/web/chat/door");
                if (title.rfind("klaar:", 0) != 0) return;
                // `klaar:` is six characters; the JSON follows directly.
                auto j = morquel::parse_json(title.substr(6));
                Json r = j ? *j : Json(std::string(title));
                // While this process (and its proxy) still runs: the Dorv's side of
                // the aborted answer must be closed.
                Json chats;
                // At most 100 rounds of 50 ms, about five seconds. If an answer stays open the
                // last counts still go into the report, so the test fails on the numbers and not
                // on a hang.
                for (int i = 0; i < 100; ++i) {
                    chats = d->control("GET", "/web/chat");
                    if (chats["open"] == 0) break;
                    usleep(50 * 1000);
                }
                r["chats"] = chats;
                // Written before the exit, since the parent reads the report once the child is
                // gone.
                write_child_report(report_path, r);
                desktop->exit(0);
            };
            gtk::run(morquel::build_generated_context(), std::move(hooks));
        },
        std::chrono::seconds(90));
    ASSERT_EQ(out.exit_code, 0) << out.report_text << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    // The driver catches its own exceptions and still reports `klaar:`, so a script error arrives
    // with exit code 0 and shows only in this key.
    ASSERT_FALSE(r.contains("error")) << r.dump();

    const fs::path saved = downloads / "Intake Jan.md";
    // The driver also accepts the toast for a failed save, so a failure shows up here as a
    // differing text.
    EXPECT_EQ(r["toast"], "Bestand opgeslagen: " + saved.string());
    std::ifstream in(saved);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), report);

    // The answer grew on screen before the whole of it was drawn (the Dorv held
    // the rest until the first part showed): each text shown starts with the
    // one before. Two deltas read in one go are drawn once, so not every delta
    // need show on its own.
    std::vector<std::string> partials = r["partials"];
    // Three deltas give two or three partials: "Er is ", perhaps "Er is afgesproken ", then the
    // full sentence. The redraw in bold has the same text content, and the observer skips a text
    // equal to the last one.
    ASSERT_GE(partials.size(), 2u) << r.dump();
    for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_EQ(partials[i].rfind(partials[i - 1], 0), 0u) << r.dump();
    EXPECT_LT(partials.front().size(), partials.back().size()) << r.dump();
    EXPECT_EQ(partials.back(), "Er is afgesproken dat Jan belt.") << r.dump();
    EXPECT_EQ(r["answer"], "Er is afgesproken dat Jan belt.");
    // Two questions opened two streams: the first ran to its end, the second was still held when
    // the panel closed, so its close shows that the abort travelled through the proxy.
    EXPECT_EQ(r["chats"], (Json{{"opened", 2}, {"closed", 2}, {"open", 0}})) << r.dump();
}

}  // namespace
