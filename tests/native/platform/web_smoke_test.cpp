// Smoke test of the real embedded interface in WebKitGTK under Xvfb: the page
// boots from the embedded assets, asks the native bridge for its pairing and
// proxy, signs in with the stand-in Dorv through the real loopback proxy,
// builds the employee shell and follows the event stream.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lib/config/config_record.hpp"
#include "platform/linux/gtk_app.hpp"
#include "support/child_proxy.hpp"
#include "support/gtk_child.hpp"
#include "support/stand_in_dorv.hpp"

namespace {

using morquel::Json;
using morquel::Status;
namespace gtk = morquel::platform::gtk;
using morquel::testing::run_in_child;
using morquel::testing::write_child_report;

TEST(WebSmoke, EmbeddedInterfaceBootsIntoTheShellThroughBridgeAndProxy) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "geen DISPLAY (draai onder tests/env/session.sh)";
    auto dorv = morquel::test::StandInDorv::start();
    // One report waiting for review: the window title becomes "(1) Morquel"
    // only after the shell was built and the first screen rendered.
    Json gesprekken = Json::array({Json{{"id", 12}, {"status", "te_reviewen"}}});
    dorv->control("PUT", "/web/gesprekken", &gesprekken);
    const auto endpoints = morquel::test::endpoints_of(*dorv);
    const std::string& token = endpoints.token;

    auto out = run_in_child([&](const std::string& report_path) {
        static std::string base = morquel::test::start_child_proxy(endpoints);
        static morquel::platform::Desktop* desktop = nullptr;
        static std::mutex m;
        static std::vector<std::string> calls;
        gtk::Hooks hooks;
        hooks.setup = [](morquel::platform::Desktop& d) -> Status {
            desktop = &d;
            return {};
        };
        hooks.command = [](std::string_view name, Json, morquel::Reply reply) {
            {
                std::lock_guard l(m);
                calls.emplace_back(name);
            }
            if (name == "is_paired")
                reply(Json(true));
            else if (name == "proxy_base")
                reply(Json(base));
            else if (name == "toggle_shortcut")
                reply(Json("CmdOrCtrl+Shift+R"));
            else if (name == "recording_status")
                reply(Json{{"active", false}});
            else if (name == "list_pending")
                reply(Json::array());
            else if (name == "notify_native" || name == "app_versie")
                reply(Json(nullptr));
            else
                return false;
            return true;
        };
        hooks.testing.on_title = [report_path](std::string_view title) {
            if (title != "(1) Morquel") return;
            std::lock_guard l(m);
            write_child_report(report_path, Json{{"title", std::string(title)}, {"calls", calls}});
            desktop->exit(0);
        };
        gtk::run(morquel::build_generated_context(), std::move(hooks));
    });
    ASSERT_EQ(out.exit_code, 0) << out.report_text;
    ASSERT_TRUE(out.report) << out.report_text;
    const Json& r = *out.report;
    std::vector<std::string> calls = r["calls"];
    ASSERT_GE(calls.size(), 3u) << r.dump();
    EXPECT_EQ(calls[0], "is_paired");
    EXPECT_EQ(calls[1], "proxy_base");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "toggle_shortcut"), calls.end());

    // The page itself holds no secret: the proxy added the device token and
    // its own version header on the way to the Dorv.
    bool me = false;
    for (auto& e : dorv->log()) {
        if (e["path"] == "/api/v1/me") {
            me = true;
            EXPECT_EQ(e["headers"]["authorization"], "Bearer " + token);
            EXPECT_EQ(e["headers"]["x-morquel-versie"], "app-1.2.4");
        }
    }
    EXPECT_TRUE(me);
}

}  // namespace
