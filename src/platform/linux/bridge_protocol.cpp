/*
 * Builds the texts that cross between the page and the program, and judges the messages that come
 * in. bridge_script puts the key into the page script, which adds it to what it posts;
 * accept_message demands that same key before it sorts a message into an invoke, listen or bench
 * call. answer_text writes the form that the script's send turns into a resolved or rejected
 * promise, and delivery_script calls the function the script left on window. Nothing is remembered
 * between calls, so the caller must pass the same key to bridge_script and accept_message.
 */
#include "platform/linux/bridge_protocol.hpp"

#include <openssl/crypto.h>

#include <stdexcept>

#include "lib/base/hex.hpp"
#include "lib/shell/command_message.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/first_paint_watch.hpp"
#include "platform/linux/origin.hpp"

namespace morquel::platform::gtk {
namespace {

// The page side of the bridge. It only arms itself in our own top-level
// document; the key lives in this closure and nowhere the page can list.
constexpr const char* kScriptTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "morquel:" || location.host !== "app") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morquel;
  if (!handler) return;
  const KEY = "@KEY@";
  const post = handler.postMessage.bind(handler);
  const send = (message) => {
    let text;
    try {
      text = JSON.stringify(Object.assign({ key: KEY }, message));
    } catch (e) {
      return Promise.reject("ongeldige argumenten voor opdracht " + String(message.cmd));
    }
    return post(text).then((raw) => {
      let answer = null;
      try {
        answer = typeof raw === "string" ? JSON.parse(raw) : null;
      } catch (e) {
        answer = null;
      }
      if (answer === null || typeof answer !== "object") throw "onleesbaar antwoord van Morquel op " + String(message.cmd || message.kind);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) throw String(answer.err);
      return answer.ok;
    });
  };
  const listeners = new Map();
  const invoke = (cmd, args) => {
    if (args === undefined || args === null) args = {};
    return send({ kind: "invoke", cmd: String(cmd), args: args });
  };
  const listen = (event, handlerFn) => {
    event = String(event);
    if (typeof handlerFn !== "function") return Promise.reject("listen vraagt een functie");
    const entry = { fn: handlerFn };
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(entry);
    return send({ kind: "listen", event: event }).then(() => () => { set.delete(entry); });
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.fn({ event: event, payload: payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__MORQUEL__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__MORQUEL_EVENT__", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  @BENCH@
})();
)JS";

// Lands at @BENCH@, inside the closure of the page script, which is why it can use post and KEY.
// The first animation callback runs before its frame is painted, so the second, nested one marks
// the frame after it. timeOrigin plus now gives milliseconds since the epoch: 5000 and 250 are
// reported as 5250.
constexpr const char* kBenchReport = R"JS(
  const report = (t) => post(JSON.stringify({ key: KEY, kind: "bench", first_paint: t }));
  // The first screen: the frame after a screen has replaced the start frame.
  const screenWatch = new MutationObserver(() => {
    if (document.querySelector(".opstart")) return;
    screenWatch.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => post(JSON.stringify(
      { key: KEY, kind: "bench", first_screen: performance.timeOrigin + performance.now() }))));
  });
  addEventListener("DOMContentLoaded", () =>
    screenWatch.observe(document.documentElement, { childList: true, subtree: true }));
)JS";

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // itself cannot loop forever.
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

}  // namespace

std::string make_invoke_key() {
    auto key = random_hex(32);
    // Without random bytes there is no key to fall back on, so the caller gets an exception
    // instead of an empty key.
    if (!key) throw std::runtime_error("geen willekeurige bytes van het systeem");
    return std::move(key).value();
}

std::string bridge_script(std::string_view key, bool bench) {
    std::string s = kScriptTemplate;
    // The key goes into a JavaScript string literal without escaping, so it must hold no quotes,
    // backslashes or line breaks; the hex text of make_invoke_key meets that.
    replace_all(s, "@KEY@", key);
    replace_all(s, "@BENCH@", bench ? std::string(kBenchReport) + kFirstPaintWatch : "");
    return s;
}

std::optional<BridgeCall> accept_message(std::string_view view_uri, std::string_view text, std::string_view key) {
    // An empty key is refused up front, because a message with an empty key would otherwise match
    // it: equal sizes and zero bytes to compare.
    if (!is_our_uri(view_uri) || key.empty()) return std::nullopt;
    // Byte-list arguments (an exported file) are read straight into bytes.
    auto parsed = parse_command_message(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Json& m = *parsed;
    auto k = m.find("key");
    if (k == m.end() || !k->is_string()) return std::nullopt;
    const auto& given = k->get_ref<const std::string&>();
    // The sizes are compared first because CRYPTO_memcmp reads key.size() bytes from both sides.
    // Its running time does not depend on where the two differ.
    if (given.size() != key.size() || CRYPTO_memcmp(given.data(), key.data(), key.size()) != 0) return std::nullopt;
    auto kind = m.find("kind");
    if (kind == m.end() || !kind->is_string()) return std::nullopt;
    if (*kind == "invoke") {
        auto cmd = m.find("cmd");
        if (cmd == m.end() || !cmd->is_string()) return std::nullopt;
        auto args = m.find("args");
        // A message without args gets an empty object. Otherwise the arguments are moved out of
        // the parsed message, which saves copying a large file.
        Json a = args == m.end() ? Json::object() : std::move(*args);
        std::string name = cmd->get<std::string>();
        // Only a command whose table entry has reads_bytes keeps the byte form of the parser;
        // others, unknown names included, go through restore_byte_lists. The lookup has to come
        // before name is moved into the call.
        if (const auto* spec = command_table().find(name); !spec || !spec->reads_bytes) restore_byte_lists(a);
        return InvokeCall{std::move(name), std::move(a)};
    }
    if (*kind == "listen") {
        auto ev = m.find("event");
        if (ev == m.end() || !ev->is_string()) return std::nullopt;
        return ListenCall{ev->get<std::string>()};
    }
    if (*kind == "bench") {
        // The first mark holding a number wins, so a message with both reports only first_paint.
        // With neither, the message is refused like an unknown kind.
        for (const char* mark : {"first_paint", "first_screen"})
            if (auto t = m.find(mark); t != m.end() && t->is_number()) return BenchReport{mark, t->get<double>()};
        return std::nullopt;
    }
    return std::nullopt;
}

// Writes one of two members, because the page script rejects the promise as soon as it sees err. A
// null result becomes {"ok":null}, which still counts as success.
std::string answer_text(const Result<Json>& result) {
    Json a = Json::object();
    if (result)
        a["ok"] = result.value();
    else
        a["err"] = result.error().full();
    // Invalid UTF-8 is replaced instead of making dump throw; AnswerSlot also calls this from its
    // destructor, where an exception would end the program.
    return a.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Has the same err form as a failed command, so the page script needs no separate path for it.
std::string refusal_answer() { return answer_text(Error(kRefusedMessageText)); }

std::string unknown_command_text(std::string_view name) { return "onbekende opdracht `" + std::string(name) + "`"; }

std::string delivery_script(std::string_view event, const Json& payload) {
    // ensure_ascii keeps the literals free of characters that end a script line.
    auto lit = [](const Json& j) { return j.dump(-1, ' ', true, Json::error_handler_t::replace); };
    // Event "x" with payload {"n":1} ends in the call __MORQUEL_EVENT__("x", {"n":1}). The test in
    // front makes the script do nothing in a document where the page script did not arm itself.
    return "window.__MORQUEL_EVENT__ && window.__MORQUEL_EVENT__(" + lit(Json(std::string(event))) + ", " +
           lit(payload) + ");";
}

}  // namespace morquel::platform::gtk
