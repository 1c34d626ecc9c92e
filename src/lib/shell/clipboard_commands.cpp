// "Plakken" on the pairing screen: the clipboard's text, whichever program
// copied it. Only our own page reaches a command at all (the bridge refuses
// every other origin), and only while the device is not paired: the pairing
// screen is the one that pastes, and a script of the page at any other time
// (a timer on the workday) would read whatever another program copied, which
// the page's own clipboard reader would refuse it.
#include "lib/connection/client_config.hpp"
#include "lib/shell/commands.hpp"
#include "platform/clipboard.hpp"

namespace morquel {

inline constexpr const char* kClipboardPairedText =
    "het klembord is alleen te lezen tijdens het koppelen; dit apparaat is al gekoppeld";

void register_clipboard_commands(CommandTable& t) {
    t.add({"klembord_lezen", false, [](App& app, const Json&) -> Result<Json> {
               if (!app.state || is_device_paired(app.state->data_dir)) return Error(kClipboardPairedText);
               if (!app.clipboard) return Json(nullptr);
               auto text = app.clipboard->read_text();
               if (!text) return Json(nullptr);
               return Json(std::move(*text));
           }});
}

}  // namespace morquel
