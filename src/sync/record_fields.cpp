/*
 * Looks up one field of a JSON object and separates two cases: an absent key gives the fallback,
 * an empty list or, for a required object, an error, while a present value of another type gives
 * an error naming the key. The type is tested before the value is taken out.
 */
#include "sync/record_fields.hpp"

namespace morquel::record_fields {
namespace {
Error wrong_type(std::string_view key, std::string_view want) {
    return Error("verkeerd type voor `" + std::string(key) + "`: " + std::string(want) + " verwacht");
}
}  // namespace

Result<bool> bool_or(const Json& obj, std::string_view key, bool fallback) {
    const Json* v = find_field(obj, key);
    if (!v) return fallback;
    if (!v->is_boolean()) return wrong_type(key, "waar/onwaar");
    return v->get<bool>();
}

Result<std::string> text_or(const Json& obj, std::string_view key, std::string fallback) {
    const Json* v = find_field(obj, key);
    if (!v) return fallback;
    if (!v->is_string()) return wrong_type(key, "tekst");
    return v->get<std::string>();
}

Result<std::vector<std::string>> texts_or_empty(const Json& obj, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = find_field(obj, key);
    if (!v) return out;
    if (!v->is_array()) return wrong_type(key, "lijst van teksten");
    // One wrong element refuses the whole list: ["a", 1] gives an error, not a list holding just
    // "a".
    for (const auto& e : *v) {
        if (!e.is_string()) return wrong_type(key, "lijst van teksten");
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<const Json*> req_object(const Json& obj, std::string_view key) {
    const Json* v = find_field(obj, key);
    if (!v) return Error("ontbrekende sleutel `" + std::string(key) + "`");
    if (!v->is_object()) return wrong_type(key, "object");
    // No copy is made: the caller gets the pointer that find_field returned.
    return v;
}

}  // namespace morquel::record_fields
