#pragma once
// What travels between the page and the native side. The page posts one JSON
// text per call; every reply is one JSON text {"ok": value} or {"err": text}.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel::platform::gtk {

inline constexpr const char* kHandlerName = "morquel";

// A fresh key from the system's random source: 64 hex characters.
std::string make_invoke_key();

// The script injected at document start into our main frame. With `bench`
// the page also reports its first paint and its first screen.
std::string bridge_script(std::string_view key, bool bench);

struct InvokeCall {
    std::string command;
    Json args;
};
struct ListenCall {
    std::string event;
};
struct BenchReport {
    std::string mark;  // "first_paint" or "first_screen"
    double epoch_ms = 0;
};
using BridgeCall = std::variant<InvokeCall, ListenCall, BenchReport>;

// A message the native side may act on: it comes from our origin and carries
// the key. Anything else yields nothing and is answered with refusal_answer().
std::optional<BridgeCall> accept_message(std::string_view view_uri, std::string_view text, std::string_view key);

std::string answer_text(const Result<Json>& result);
// The answer to a message that was not acted on: an error with a Dutch text.
std::string refusal_answer();
inline constexpr const char* kRefusedMessageText =
    "Morquel heeft het bericht van de pagina geweigerd (onleesbaar of niet van de Morquel-pagina); herlaad het venster";
// The bridge's own refusal of a name that is no command.
std::string unknown_command_text(std::string_view name);

// The script that hands one event to the page's listeners.
std::string delivery_script(std::string_view event, const Json& payload);

}  // namespace morquel::platform::gtk
