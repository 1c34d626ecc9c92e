#pragma once
// System notifications through libnotify (the desktop's notification daemon).
#include <chrono>
#include <string>
#include <string_view>

namespace morquel::platform::gtk {

// Shows "Morquel" with the body. Blocks on D-Bus; failures are ignored.
void show_notification(std::string_view body);
// The same on a thread of its own: the caller never waits for the daemon.
void show_notification_soon(std::string body);
// Waits until every notification started with show_notification_soon has
// reached the daemon (or failed), at most `limit`; false when the limit came
// first. The process ends right after, and a notification still on its way
// would be lost with it.
bool settle_notifications(std::chrono::milliseconds limit);
// The body as the daemon must get it: escaped when the daemon reads markup.
std::string notification_body(std::string_view body, bool daemon_reads_markup);

}  // namespace morquel::platform::gtk
