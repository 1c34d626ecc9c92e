#pragma once
// Record JSON: ordered keys, strict reading (a key given twice, trailing text,
// the wrong type or an integer out of range is an error), pretty and compact forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.hpp"

namespace morquel {

using Json = nlohmann::ordered_json;

Result<Json> parse_json(std::string_view text);
// Two-space indent, "key": value, no final newline; non-finite floats as null.
std::string to_pretty(const Json& j);
std::string to_compact(const Json& j);

// Field readers over a JSON object. A missing key or null counts as absent for
// the optional readers; the required readers refuse both.
Result<void> require_object(const Json& j);
const Json* find_field(const Json& obj, std::string_view key);  // nullptr when missing

Result<std::string> req_text(const Json& obj, std::string_view key);
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view key);
Result<bool> req_bool(const Json& obj, std::string_view key);
Result<std::optional<bool>> opt_bool(const Json& obj, std::string_view key);
Result<double> req_f64(const Json& obj, std::string_view key);
Result<std::optional<double>> opt_f64(const Json& obj, std::string_view key);
Result<std::int64_t> req_i64(const Json& obj, std::string_view key);
Result<std::optional<std::int64_t>> opt_i64(const Json& obj, std::string_view key);
Result<std::uint64_t> req_u64(const Json& obj, std::string_view key);
Result<std::optional<std::uint64_t>> opt_u64(const Json& obj, std::string_view key);
Result<std::vector<std::string>> opt_text_array(const Json& obj, std::string_view key);

// Value readers (for array elements and whole documents).
Result<std::int64_t> as_i64(const Json& v);
Result<std::uint64_t> as_u64(const Json& v);
Result<double> as_f64(const Json& v);

// An optional value for writing: absent becomes null.
template <class T>
Json opt_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A float for writing: non-finite values become null.
Json f64_value(double v);

}  // namespace morquel
