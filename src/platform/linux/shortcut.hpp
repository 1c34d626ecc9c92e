#pragma once
// The global shortcut through libkeybinder-3.0 (X11 key grabs).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace morquel::platform::gtk {

// "CmdOrCtrl+Shift+R" -> "<Ctrl><Shift>R"; nothing when the text is no shortcut.
std::optional<std::string> keybinder_accelerator(std::string_view accelerator);
// Main thread. Fails on Wayland, for a text that is no shortcut, and when
// another client holds the keys.
Status bind_shortcut(std::string_view accelerator, std::function<void()> on_press);

}  // namespace morquel::platform::gtk
