#pragma once
// The desktop's clipboard, read for our own page. The page's own clipboard
// reader must ask the user before it reads what another program copied, and
// the webview never shows that question, so the page asks the native side.
#include <optional>
#include <string>

namespace morquel::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Any thread but the desktop's main thread: the clipboard's text, once its
    // owner (any program) has handed it over; nullopt when it holds no text.
    virtual std::optional<std::string> read_text() = 0;
};

}  // namespace morquel::platform
