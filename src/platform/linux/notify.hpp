#pragma once
// System notifications through libnotify (the desktop's notification daemon).
#include <string>
#include <string_view>

namespace morquel::platform::gtk {

// Shows "Morquel" with the body. Blocks on D-Bus; failures are ignored.
void show_notification(std::string_view body);
// The body as the daemon must get it: escaped when the daemon reads markup.
std::string notification_body(std::string_view body, bool daemon_reads_markup);

}  // namespace morquel::platform::gtk
