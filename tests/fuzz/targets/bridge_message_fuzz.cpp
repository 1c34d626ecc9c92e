// Messages the page posts over the bridge. Nothing without the exact key is
// acted on; the command reader agrees with the strict JSON reader (lists of
// bytes only under "args" aside, which it reads as bytes, and which reach only
// the command that takes a file); whatever goes back to the page is one JSON
// text or one plain script line.
#include "lib/base/json.hpp"
#include "lib/shell/command_message.hpp"
#include "lib/shell/commands.hpp"
#include "platform/linux/bridge_protocol.hpp"
#include "support/fuzz_input.hpp"

using namespace morquel;
using namespace morquel::platform::gtk;

namespace {

const std::string kKey(64, 'a');
constexpr std::string_view kUri = "morquel://app/index.html";

bool is_byte(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 255;
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
    return false;
}

// What the command reader should make of a message the JSON reader accepts:
// an argument list of bytes only becomes bytes, everything else stays.
Json expected_message(Json m) {
    if (!m.is_object()) return m;
    auto args = m.find("args");
    if (args == m.end() || !args->is_object()) return m;
    for (auto& [name, value] : args->items()) {
        if (!value.is_array()) continue;
        std::vector<std::uint8_t> bytes;
        bool all = true;
        for (const auto& e : value) {
            if (!is_byte(e)) {
                all = false;
                break;
            }
            bytes.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
        }
        if (all) value = Json::binary(std::move(bytes));
    }
    return m;
}

bool plain_ascii_line(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    auto strict = parse_json(text);
    auto message = parse_command_message(text);
    if (strict) {
        MQ_FUZZ_CHECK(message.ok());
        MQ_FUZZ_CHECK(*message == expected_message(*strict));
    }

    MQ_FUZZ_CHECK(!accept_message("http://127.0.0.1/", text, kKey));
    MQ_FUZZ_CHECK(!accept_message(kUri, text, ""));
    auto call = accept_message(kUri, text, kKey);
    if (!call) return 0;
    MQ_FUZZ_CHECK(message.ok() && message->is_object());
    const auto key = message->find("key");
    MQ_FUZZ_CHECK(key != message->end() && *key == kKey);
    MQ_FUZZ_CHECK(!accept_message(kUri, text, std::string(64, 'b')));

    if (const auto* invoke = std::get_if<InvokeCall>(&*call)) {
        // Only a command that reads bytes gets them; any other sees its
        // arguments exactly as the page wrote them.
        if (strict) {
            const auto* spec = command_table().find(invoke->command);
            const Json& source = spec && spec->reads_bytes ? *message : *strict;
            const auto args = source.find("args");
            MQ_FUZZ_CHECK(invoke->args == (args == source.end() ? Json::object() : *args));
        }
        for (const Result<Json>& r : {Result<Json>(invoke->args), Result<Json>(Error(invoke->command))}) {
            const std::string answer = answer_text(r);
            MQ_FUZZ_CHECK(plain_ascii_line(answer));
            MQ_FUZZ_CHECK(parse_json(answer).ok());
        }
        const std::string script = delivery_script(invoke->command, invoke->args);
        MQ_FUZZ_CHECK(plain_ascii_line(script));
    } else if (const auto* listen = std::get_if<ListenCall>(&*call)) {
        MQ_FUZZ_CHECK(plain_ascii_line(delivery_script(listen->event, Json::object())));
    }
    return 0;
}
