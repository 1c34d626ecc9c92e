#pragma once
// Reads the page's command message. Byte lists among the arguments (a file of
// tens of megabytes sent as a JSON array of numbers) go straight into bytes:
// a document tree would hold one JSON value per byte, hundreds of megabytes.
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"

namespace morquel {

// The message as JSON, strict as parse_json (no key twice, nothing after it).
// Every array directly under the top-level "args" object whose elements are
// all integers 0 to 255 becomes a binary value; every other value is read as
// it stands.
Result<Json> parse_command_message(std::string_view text);
// Turns those binary values back into arrays of numbers, for a command that
// reads no bytes and sees its arguments as the page wrote them.
void restore_byte_lists(Json& args);

}  // namespace morquel
