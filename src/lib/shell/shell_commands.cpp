// The queries the web interface makes at start-up, the app's version, and
// the toasts that also go to the system's notifications.
#include "lib/base/version.hpp"
#include "lib/connection/client_config.hpp"
#include "lib/shell/commands.hpp"
#include "lib/shell/setup.hpp"

namespace morquel {

void register_shell_commands(CommandTable& t) {
    t.add({"is_paired", false,
           [](App& app, const Json&) -> Result<Json> { return Json(is_device_paired(app.state->data_dir)); }});
    t.add({"proxy_base", false, [](App& app, const Json&) -> Result<Json> {
               auto g = app.state->proxy.lock();
               if (g.poisoned() || !g->has_value()) return Json(nullptr);
               return Json((*g)->base());
           }});
    t.add({"toggle_shortcut", false, [](App&, const Json&) -> Result<Json> {
               if (shortcut_registered()) return Json(kShortcut);
               return Json(nullptr);
           }});
    // The one version constant: the same as the user agent and the updater's.
    t.add({"app_versie", false, [](App&, const Json&) -> Result<Json> { return Json(std::string(kVersion)); }});
    // Whether the system showed it is not the page's concern: it never fails.
    t.add({"notify_native", false, [](App& app, const Json& args) -> Result<Json> {
               MQ_TRY(auto tekst, arg_text(args, "notify_native", "tekst"));
               show_native_notification(app, tekst);
               return Json(nullptr);
           }});
}

}  // namespace morquel
