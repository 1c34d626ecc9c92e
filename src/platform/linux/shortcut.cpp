/*
 * Turns a shortcut written with plus signs into GTK's accelerator notation and grabs it through
 * keybinder. The text is split, its modifiers are mapped one by one, and GTK's own parser has the
 * last word on the result. Binding first checks for an X11 display, then converts the text, and
 * sets keybinder up once before the first grab. A successful binding keeps its handler on the
 * heap, and on_key calls it at each press.
 */
#include "platform/linux/shortcut.hpp"

#include <gdk/gdkx.h>
// Xlib names a type Status; ours is the result type.
#undef Status
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <vector>

#include "lib/base/ascii.hpp"

namespace morquel::platform::gtk {
namespace {

void on_key(const char*, void* data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    if (*fn) (*fn)();
}

}  // namespace

std::optional<std::string> keybinder_accelerator(std::string_view accelerator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes the end of the text, so a trailing plus yields an empty last part:
    // "Ctrl+" splits into "Ctrl" and "", and the empty key is refused below.
    while (start <= accelerator.size()) {
        auto plus = accelerator.find('+', start);
        if (plus == std::string_view::npos) plus = accelerator.size();
        parts.push_back(accelerator.substr(start, plus - start));
        start = plus + 1;
    }
    // At least one modifier is required; a bare key would be taken from every other program.
    if (parts.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = ascii_lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            out += "<Ctrl>";
        else if (m == "shift")
            out += "<Shift>";
        else if (m == "alt" || m == "option")
            out += "<Alt>";
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            out += "<Super>";
        else
            return std::nullopt;
    }
    std::string key(parts.back());
    if (key.empty()) return std::nullopt;
    // Single letters are put in one form, so "r" and "R" give the same accelerator; longer key
    // names such as "Escape" keep their case, which GTK's key lookup depends on.
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    out += key;
    guint keyval = 0;
    GdkModifierType mods{};
    // An unknown key name leaves keyval at 0, which is how a well-formed text with a nonexistent
    // key is caught.
    gtk_accelerator_parse(out.c_str(), &keyval, &mods);
    if (keyval == 0) return std::nullopt;
    return out;
}

Status bind_shortcut(std::string_view accelerator, std::function<void()> on_press) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return Error("globale sneltoetsen werken hier alleen onder X11");
    auto accel = keybinder_accelerator(accelerator);
    if (!accel) return Error("geen geldige sneltoets");
    static bool initialised = false;
    if (!initialised) {
        keybinder_init();
        // Raw matching: the grab is the key with exactly these modifiers, which
        // is what "Ctrl+Shift+R" means whatever the keyboard layout does with Shift.
        keybinder_set_use_cooked_accelerators(FALSE);
        initialised = true;
    }
    // The binding lasts as long as the process, and so does its handler.
    auto* fn = new std::function<void()>(std::move(on_press));
    if (!keybinder_bind(accel->c_str(), on_key, fn)) {
        // A failed bind leaves nobody to call the handler, so it is freed here.
        delete fn;
        return Error("de sneltoets is al in gebruik door een ander programma");
    }
    return {};
}

}  // namespace morquel::platform::gtk
