// The microphone in a real WebKitGTK webview under Xvfb, against a private
// audio server: our page may use it and sees the names the native recorder
// uses for the same sources, so the microphone chosen on the prepare screen is
// the one recorded; another origin is refused.
//
// WebKitGTK finds capture devices through GStreamer's device monitor and lists
// only real sources, never a sink's monitor: an audio server with nothing but
// a null sink offers the page no microphone at all. The private server here
// has pipe sources for that reason.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/config/config_record.hpp"
#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/foreign_server.hpp"
#include "support/gtk_child.hpp"
#include "support/pulse_daemon.hpp"
#include "support/test_paths.hpp"

using morquel::Json;
using morquel::Reply;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::ForeignServer;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

namespace {

using morquel::testing::have_display;

using morquel::testing::kHtml;
using morquel::testing::kJs;

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>mic</title>
<script type="module" src="/mic.js"></script></head><body>mic</body></html>)";

// Asks for the microphone as the prepare screen does, then lists the inputs,
// each name also as the interface's own repair makes it.
const char* kMicJs = R"(
import { microfoonNaam } from "/microfoon.js";
const r = {};
try {
  const s = await navigator.mediaDevices.getUserMedia({ audio: true });
  r.track = s.getAudioTracks().map((t) => t.label);
  const id = s.getAudioTracks()[0]?.getSettings().deviceId;
  for (const t of s.getTracks()) t.stop();
  r.labels = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput").map((d) => d.label);
  r.inputs = r.labels.map(microfoonNaam);
  if (id) {
    const again = await navigator.mediaDevices.getUserMedia({ audio: { deviceId: { exact: id } } });
    r.exact = again.getAudioTracks().map((t) => t.label);
    for (const t of again.getTracks()) t.stop();
  }
} catch (e) {
  r.error = e.name;
}
await window.__MORQUEL__.invoke("report", r);
)";

std::string read_source(const std::string& rel) {
    std::ifstream in(std::string(MORQUEL_SOURCE_DIR) + "/" + rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Json run_page() {
    auto out = run_in_child([](const std::string& report_path) {
        static morquel::platform::Desktop* desktop = nullptr;
        gtk::Hooks hooks;
        hooks.assets = [](std::string_view path) -> std::optional<morquel::assets::Served> {
            if (path == "/index.html") return morquel::assets::Served{"/index.html", kHtml, kPage};
            if (path == "/mic.js") return morquel::assets::Served{"/mic.js", kJs, kMicJs};
            if (path == "/microfoon.js")
                return morquel::assets::Served{"/microfoon.js", kJs, read_source("ui/components/microfoon.js")};
            return std::nullopt;
        };
        hooks.command = [report_path](std::string_view name, Json args, Reply reply) {
            if (name != "report") return false;
            write_child_report(report_path, args);
            reply(Json(nullptr));
            desktop->exit(0);
            return true;
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    EXPECT_EQ(out.exit_code, 0) << out.report_text << "\n" << out.progress;
    return out.report ? *out.report : Json(out.report_text);
}

TEST(WebviewMicrophone, OurPageGetsTheSourcesByTheNamesTheRecorderUses) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    morquel::test::PulseDaemon daemon;
    if (!daemon.ok()) GTEST_SKIP() << "pulseaudio kon niet starten";
    ASSERT_FALSE(daemon.load_pipe("morquel_usb_mic", "USB-microfoon-Jabra-é", "s16le", 48000, 1).empty());
    morquel::test::PipeFeeder feed(daemon.fifo(), morquel::test::speech_16k(), true);

    auto host = morquel::platform::make_pulse_audio_host();
    auto devices = host->input_devices();
    ASSERT_TRUE(devices.ok()) << devices.error().full();
    std::set<std::string> native;
    for (const auto& d : *devices) native.insert(d.name);

    Json r = run_page();
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    ASSERT_TRUE(r["inputs"].is_array()) << r.dump();
    std::set<std::string> page;
    for (const auto& l : r["inputs"]) page.insert(l.get<std::string>());
    // Both real sources, none of the monitors, each by the recorder's own name
    // once repaired: the webview reads the name's UTF-8 bytes as Latin-1.
    EXPECT_EQ(page, (std::set<std::string>{morquel::test::kTestMicName, "USB-microfoon-Jabra-é"})) << r.dump();
    for (const auto& l : page) EXPECT_TRUE(native.count(l)) << l << " is not a name the recorder knows";
    EXPECT_EQ(r["track"], Json::array({morquel::test::kTestMicName})) << "the default source";
    EXPECT_EQ(r["exact"], r["track"]);
}

// The foreign page asks for the microphone and shows the answer in its title.
const char* kForeignMicPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>vreemd</title></head><body><script>
navigator.mediaDevices.getUserMedia({ audio: true }).then(
  (s) => { for (const t of s.getTracks()) t.stop(); document.title = "vreemd:toegestaan"; },
  (e) => { document.title = "vreemd:" + e.name; });
</script></body></html>)";

TEST(WebviewMicrophone, AnotherOriginIsRefused) {
    if (!have_display()) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    morquel::test::PulseDaemon daemon;
    if (!daemon.ok()) GTEST_SKIP() << "pulseaudio kon niet starten";
    auto out = run_in_child([](const std::string& report_path) {
        static ForeignServer server(kForeignMicPage);
        static morquel::platform::Desktop* desktop = nullptr;
        static std::string start =
            std::string("<!doctype html><title>start</title><meta http-equiv=\"refresh\" content=\"0;url=") +
            server.origin() + "/vreemd.html\">";
        gtk::Hooks hooks;
        hooks.testing.extra_origin = server.origin();
        hooks.assets = [](std::string_view path) -> std::optional<morquel::assets::Served> {
            if (path == "/index.html") return morquel::assets::Served{"/index.html", kHtml, start};
            return std::nullopt;
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        hooks.testing.on_title = [report_path](std::string_view title) {
            if (title.rfind("vreemd:", 0) != 0) return;
            write_child_report(report_path, Json{{"answer", std::string(title.substr(7))}});
            desktop->exit(0);
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text << "\n" << out.progress;
    ASSERT_TRUE(out.report) << out.report_text;
    EXPECT_EQ((*out.report)["answer"], "NotAllowedError");
}

}  // namespace
