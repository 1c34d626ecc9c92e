// "Plakken" on the pairing screen: the clipboard's text, whichever program
// copied it. Only our own page reaches a command at all (the bridge refuses
// every other origin), so no other page can read the clipboard through it.
#include "lib/shell/commands.hpp"
#include "platform/clipboard.hpp"

namespace morquel {

void register_clipboard_commands(CommandTable& t) {
    t.add({"klembord_lezen", false, [](App& app, const Json&) -> Result<Json> {
               if (!app.clipboard) return Json(nullptr);
               auto text = app.clipboard->read_text();
               if (!text) return Json(nullptr);
               return Json(std::move(*text));
           }});
}

}  // namespace morquel
