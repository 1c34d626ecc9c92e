#pragma once
// Hands work to the GTK main loop from any thread.
#include <functional>

namespace morquel::platform::gtk {

void post_to_main(std::function<void()> fn);

}  // namespace morquel::platform::gtk
