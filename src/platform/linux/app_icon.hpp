#pragma once
// The app's icon where the desktop keeps it: the icon theme's entry named like
// the desktop entry, which the package installs. Without one (a build tree)
// the configuration record's built-in icon stands in.
#include <gtk/gtk.h>

#include <optional>

#include "lib/config/config_record.hpp"

namespace morquel::platform::gtk {

// The installed icon drawn at size × size as straight RGBA; none when the
// theme has no such icon.
std::optional<Icon> installed_icon(int size);
// The installed icon at the built-in one's size, else the built-in one.
Icon installed_icon_or(const Icon& builtin);
// The window's icon: the installed one by name (the theme gives every size the
// desktop asks for), else the built-in pixels.
void set_window_icon(GtkWindow* window, const Icon& builtin);

}  // namespace morquel::platform::gtk
