#pragma once
// The clipboard through GTK on the main loop.
#include "platform/clipboard.hpp"

namespace morquel::platform::gtk {

class SystemClipboard : public Clipboard {
public:
    // Asks GTK on the main loop and waits for the owner's answer; the main
    // loop must be running (it is for every command call).
    std::optional<std::string> read_text() override;
};

}  // namespace morquel::platform::gtk
