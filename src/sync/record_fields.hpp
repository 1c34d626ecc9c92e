#pragma once
// Readers for record fields that may be left out but, when given, must have
// their own type (null is not a bool or a text for these).
#include "lib/base/json.hpp"

namespace morquel::record_fields {

Result<bool> bool_or(const Json& obj, std::string_view key, bool fallback);
Result<std::string> text_or(const Json& obj, std::string_view key, std::string fallback);
// An array of texts; left out means empty.
Result<std::vector<std::string>> texts_or_empty(const Json& obj, std::string_view key);
// A required object field.
Result<const Json*> req_object(const Json& obj, std::string_view key);

}  // namespace morquel::record_fields
