// The loopback proxy as the real webview meets it: our page on the morquel
// scheme fetches through the proxy (with a CORS preflight), reads an exposed
// header, probes the status path and reads the first event of a stream. What
// Origin WebKitGTK sends is what the proxy's allowed list must hold.
#include <gtest/gtest.h>

#include <chrono>

#include "lib/config/config_record.hpp"
#include "platform/linux/gtk_app.hpp"
#include "proxy/proxy_rules.hpp"
#include "support/child_proxy.hpp"
#include "support/gtk_child.hpp"
#include "support/stand_in_dorv.hpp"

namespace {

using morquel::Json;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

// Collects results in page script in a child process and judges them in the parent, where the
// StandInDorv server runs. The child starts the proxy and a GTK app whose assets hook serves the
// page and two scripts. /base.js is a classic script, so window.BASE is set before the deferred
// module /checks.js runs. The module returns its results in the document title, which the title
// hook writes to the report file before it ends the child.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>proxy</title>
<script src="/base.js"></script><script type="module" src="/checks.js"></script></head><body></body></html>)";

// settle turns a rejected fetch into an object with err, so one failing probe does not stop the
// rest. The wrong address differs from BASE in its last character only: an ending 0 becomes 1,
// another ending becomes 0. The title must be set last, because that ends the run.
constexpr const char* kChecks = R"(
const r = { origin: location.origin };
const settle = (p) => p.then((v) => v, (e) => ({ err: String(e) }));
r.status = await settle(fetch(BASE + "/__morquel/verbinding").then((x) => x.json()));
r.echo = await settle(fetch(BASE + "/api/v1/test/echo?header=x-morquel-bestandsnaam:a.pdf&header=x-verborgen:1", {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Morquel-Versie": "web-1.4" },
  body: JSON.stringify({ a: 1 }),
}).then(async (x) => ({
  status: x.status,
  exposed: x.headers.get("x-morquel-bestandsnaam"),
  hidden: x.headers.get("x-verborgen"),
  body: await x.json().then((b) => ({ headers: {
    origin: b.headers.origin,
    "x-morquel-versie": b.headers["x-morquel-versie"],
    authorization: b.headers.authorization,
  } })),
})));
const wrong = BASE.slice(0, -1) + (BASE.endsWith("0") ? "1" : "0");
r.forbidden = await settle(fetch(wrong + "/api/v1/test/echo").then((x) => x.status));
const t0 = performance.now();
r.events = await settle((async () => {
  const ctl = new AbortController();
  const x = await fetch(BASE + "/api/v1/test/events?everyMs=5000", { headers: { Accept: "text/event-stream" }, signal: ctl.signal });
  const first = await x.body.getReader().read();
  const ms = performance.now() - t0;
  ctl.abort();
  return { status: x.status, first: new TextDecoder().decode(first.value), ms };
})());
document.title = "klaar:" + JSON.stringify(r);
)";

TEST(ProxyWebview, OurPageReachesTheDorvThroughTheProxy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto dorv = morquel::test::StandInDorv::start();
    const auto endpoints = morquel::test::endpoints_of(*dorv);
    const std::string& token = endpoints.token;
    auto out = run_in_child([&](const std::string& report_path) {
        // Static, so the assets lambda can use it without a capture. The proxy must be started
        // first, since its address is part of this script.
        static std::string base_js = "window.BASE = \"" + morquel::test::start_child_proxy(endpoints) + "\";";
        static morquel::platform::Desktop* desktop = nullptr;
        gtk::Hooks hooks;
        hooks.assets = [](std::string_view path) -> std::optional<morquel::assets::Served> {
            const char* js = "text/javascript; charset=utf-8";
            if (path == "/index.html") return morquel::assets::Served{"/index.html", "text/html; charset=utf-8", kPage};
            if (path == "/base.js") return morquel::assets::Served{"/base.js", js, base_js};
            if (path == "/checks.js") return morquel::assets::Served{"/checks.js", js, kChecks};
            return std::nullopt;
        };
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        // The page's own title, proxy, lacks the prefix and is ignored.
        hooks.testing.on_title = [report_path](std::string_view title) {
            if (title.rfind("klaar:", 0) != 0) return;
            // The prefix is 6 characters, so the JSON starts at index 6. Text that does not parse
            // goes back as a plain string and fails the is_object check in the parent.
            auto j = morquel::parse_json(title.substr(6));
            write_child_report(report_path, j ? *j : Json(std::string(title)));
            desktop->exit(0);
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    ASSERT_TRUE(r.is_object()) << out.report_text;

    // The origin the webview sends is on the proxy's list, and nothing else is.
    ASSERT_EQ(r["echo"]["status"], 200) << r.dump();
    const std::string sent_origin = r["echo"]["body"]["headers"]["origin"];
    EXPECT_EQ(sent_origin, r["origin"]);
    EXPECT_EQ(std::size(morquel::proxy::kAllowedOrigins), 1u);
    EXPECT_EQ(morquel::proxy::kAllowedOrigins[0], sent_origin);

    // Compared as a whole object, so an extra field fails too.
    EXPECT_EQ(r["status"], (Json{{"verbonden", true}, {"route", "LAN"}}));
    // The page sent web-1.4 and no Authorization header, so both values were set after the request
    // left the page.
    EXPECT_EQ(r["echo"]["body"]["headers"]["x-morquel-versie"], "app-1.2.4");
    EXPECT_EQ(r["echo"]["body"]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(r["echo"]["exposed"], "a.pdf");
    // The echo was asked to send this header as well, but script reads null for a cross-origin
    // header the answer does not expose.
    EXPECT_EQ(r["echo"]["hidden"], nullptr);
    // A wrong token gets 403 without CORS headers, which the page sees as a network error.
    EXPECT_TRUE(r["forbidden"].contains("err")) << r["forbidden"].dump();
    EXPECT_EQ(r["events"]["status"], 200) << r["events"].dump();
    // A read returns a chunk, not one event, so the text is searched.
    EXPECT_NE(r["events"]["first"].get<std::string>().find("data: {\"n\":0}"), std::string::npos);

    // The preflight was answered by the proxy itself.
    for (auto& e : dorv->log()) EXPECT_NE(e["method"], "OPTIONS");
}

}  // namespace
