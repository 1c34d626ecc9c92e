// The queue and notes commands from a real page in WebKitGTK through the real
// bridge and command table: answers, nulls and Dutch refusals reach the page
// unchanged, and what the page asked for lands on disk.
#include <gtest/gtest.h>

#include "lib/base/runtime.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "notities/notes_store.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/fake_keychain.hpp"
#include "support/gtk_child.hpp"
#include "support/temp_dir.hpp"
#include "sync/manifest.hpp"

namespace morquel {
namespace {

namespace gtk = platform::gtk;
namespace fs = std::filesystem;
using testing::run_in_child;
using testing::write_child_report;

// Plays a fixed series of commands from page script against a vault prepared on disk, then checks
// both the answers and the folder. The parent writes two manifests into a temporary directory; the
// child builds an App on that same directory and passes the page's commands to dispatch. Only
// report is handled in the test's own hook: it carries the collected answers to the report file
// and ends the child. The parent then compares them and rereads files the commands dealt with.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>wachtrij</title>
<script type="module" src="/checks.js"></script></head><body>wachtrij</body></html>)";

// Each call is awaited before the next, and the order counts: the note is saved before it is read,
// and the block is lifted before the status is asked. settle writes undefined as a string, since
// JSON would drop it, which keeps it apart from a real null. Errors are kept as they came, so
// their text can be compared exactly.
const char* kChecks = R"(
const M = window.__MORQUEL__;
const settle = (p) => p.then((v) => ({ ok: v === undefined ? "undefined" : v }), (e) => ({ err: e }));
const r = {};
r.pending = await settle(M.invoke("list_pending", {}));
r.saved = await settle(M.invoke("notitie_bewaren", { localId: "1765000000001", local_id: "1765000000001",
                                                     text: "Cliënt: ‘akkoord’ — € 40" }));
r.read = await settle(M.invoke("notitie_lezen", { localId: "1765000000001" }));
r.none = await settle(M.invoke("notitie_lezen", { localId: "1765000000002" }));
r.snakeOnly = await settle(M.invoke("notitie_lezen", { local_id: "1765000000001" }));
r.removeWaiting = await settle(M.invoke("verwijder_opname", { localId: "1765000000001" }));
r.lift = await settle(M.invoke("opnieuw_versturen", { localId: "1765000000002" }));
r.status = await settle(M.invoke("recording_status", {}));
r.pause = await settle(M.invoke("pause_recording", {}));
await M.invoke("report", r);
)";

using morquel::testing::have_display;

// Writes only the manifest, not the audio file it names. The helper returns void because gtest's
// fatal assertions need that; a failure leaves this helper, not the test.
void put(const fs::path& data, const std::string& id, std::optional<std::string> blocked) {
    Manifest m;
    m.local_id = id;
    m.meta.ctype = "intake";
    m.started_at = id;
    // 61.25 is exact in binary, so the page's answer can be compared with plain equality.
    m.duration_sec = 61.25;
    m.tracks = {{"mic", "mic.wav.age", false, false}};
    m.geblokkeerd = std::move(blocked);
    fs::create_directories(data / "vault" / id);
    ASSERT_TRUE(write_manifest(data / "vault" / id, m).ok());
}

TEST(QueueBridge, CommandsAnswerThePageThroughTheBridge) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    test::TempDir dir;
    const fs::path data = dir.path();
    put(data, "1765000000001", std::nullopt);
    put(data, "1765000000002", "de Dorv weigert deze opname");

    auto out = run_in_child([&](const std::string& report_path) {
        static fakes::FakeKeychain keychain;
        static Runtime runtime(2, 2);
        // Static, so the command hook can use it without a capture.
        static App app;
        static platform::Desktop* desktop = nullptr;
        app.keychain = &keychain;
        app.runtime = &runtime;
        app.state = std::make_shared<AppState>();
        app.state->data_dir = data;
        app.state->is_primary = true;
        gtk::Hooks hooks;
        hooks.assets = [](std::string_view path) -> std::optional<assets::Served> {
            if (path == "/index.html") return assets::Served{"/index.html", "text/html; charset=utf-8", kPage};
            if (path == "/checks.js") return assets::Served{"/checks.js", "text/javascript; charset=utf-8", kChecks};
            return std::nullopt;
        };
        hooks.setup = [](platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        // Takes report before dispatch sees it; its arguments are the page's whole result object.
        // The file is written before exit, because the parent reads it once the child has ended.
        hooks.command = [report_path](std::string_view name, Json args, Reply reply) {
            if (name == "report") {
                write_child_report(report_path, args);
                reply(Json(nullptr));
                desktop->exit(0);
                return true;
            }
            return dispatch(app, name, std::move(args), std::move(reply));
        };
        gtk::run(build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text << "\nvoortgang:\n" << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;

    // A blocked recording is listed as pending too.
    ASSERT_EQ(r["pending"]["ok"].size(), 2u) << r["pending"].dump();
    EXPECT_EQ(r["pending"]["ok"][0]["local_id"], "1765000000001");
    EXPECT_EQ(r["pending"]["ok"][0]["duration_sec"], 61.25);
    EXPECT_EQ(r["pending"]["ok"][1]["geblokkeerd"], "de Dorv weigert deze opname");
    EXPECT_EQ(r["saved"]["ok"]["revisie"], 1) << r["saved"].dump();
    EXPECT_EQ(r["read"]["ok"]["text"], "Cliënt: ‘akkoord’ — € 40") << r["read"].dump();
    // A note that does not exist answers null, not an error and not undefined.
    EXPECT_EQ(r["none"], (Json{{"ok", nullptr}}));
    // The page sent only local_id; the key must be spelled localId.
    EXPECT_EQ(r["snakeOnly"], (Json{{"err",
                                     "invalid args `localId` for command `notitie_lezen`: command notitie_lezen "
                                     "missing required key localId"}}));
    EXPECT_EQ(r["removeWaiting"], (Json{{"err", "deze opname wacht nog op verzending en wordt niet verwijderd"}}));
    EXPECT_EQ(r["lift"], (Json{{"ok", nullptr}}));
    // Lifting the block removes nothing from the queue, so both recordings still count.
    EXPECT_EQ(r["status"]["ok"]["pending"], 2);
    EXPECT_EQ(r["status"]["ok"]["recording"], false);
    EXPECT_EQ(r["pause"], (Json{{"err", "er loopt geen opname"}}));

    // What the page asked for is on disk.
    EXPECT_FALSE(read_manifest(data / "vault" / "1765000000002").value().geblokkeerd);
    EXPECT_TRUE(fs::exists(data / "vault" / "1765000000001" / "manifest.json"));
    // One save gives revision 1, the same number the page received.
    EXPECT_EQ(parse_notes_meta(data / "notities" / "1765000000001").value().revisie, 1u);
}

}  // namespace
}  // namespace morquel
