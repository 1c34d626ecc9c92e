// The queries the web interface makes at start-up, and the app's version.
#include "lib/connection/client_config.hpp"
#include "lib/shell/commands.hpp"
#include "lib/base/version.hpp"

namespace morquel {

void register_shell_commands(CommandTable& t) {
    t.add({"is_paired", false, [](App& app, const Json&) -> Result<Json> {
               return Json(is_device_paired(app.state->data_dir));
           }});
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
}

}  // namespace morquel
