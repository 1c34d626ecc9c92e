/*
 * Parses JSON text, refusing duplicate keys, and reads typed fields from the result, with parse
 * exceptions turned into error values. The field readers look a key up with find_field and test
 * the type before converting. In the optional readers an absent key and an explicit null both mean
 * no value; in the required ones null is a type error. A value that is not an object simply has no
 * fields, so require_object is what tells it from an empty object.
 */
#include "lib/base/json.hpp"

#include <cmath>
#include <limits>
#include <set>

namespace morquel {
namespace {

// Not derived from Json::exception, so the throw from the callback reaches its own handler and
// keeps the name of the key.
struct DuplicateKey {
    std::string key;
};

std::string backticked(std::string_view key) { return "`" + std::string(key) + "`"; }

Error missing(std::string_view key) { return Error("ontbrekende sleutel " + backticked(key)); }
Error wrong_type(std::string_view key, std::string_view want) {
    return Error("verkeerd type voor " + backticked(key) + ": " + std::string(want) + " verwacht");
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    // One set of seen keys per open object, innermost last. In {"a":{"a":1},"a":2} the inner "a"
    // lands in its own set, while the last one is already in the outer set and throws.
    std::vector<std::set<std::string>> keys;
    auto cb = [&keys](int /*depth*/, Json::parse_event_t ev, Json& parsed) -> bool {
        switch (ev) {
            case Json::parse_event_t::object_start: keys.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto k = parsed.get<std::string>();
                if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateKey{k};
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const DuplicateKey& d) {
        return Error("sleutel " + backticked(d.key) + " komt dubbel voor");
    } catch (const Json::exception& e) {
        return Error(std::string("ongeldige JSON: ") + e.what());
    }
}

// Bytes that are not valid UTF-8 come out as the replacement character, where the default handler
// would make dump throw.
std::string to_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<void> require_object(const Json& j) {
    if (!j.is_object()) return Error("een JSON-object verwacht");
    return {};
}

// The pointer leads into `obj`, so it must not outlive that object or a change to it.
const Json* find_field(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view key) {
    const Json* v = find_field(obj, key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(key, "tekst");
    return std::optional<std::string>(v->get<std::string>());
}
Result<std::string> req_text(const Json& obj, std::string_view key) {
    const Json* v = find_field(obj, key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong_type(key, "tekst");
    return v->get<std::string>();
}

Result<std::optional<bool>> opt_bool(const Json& obj, std::string_view key) {
    const Json* v = find_field(obj, key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return wrong_type(key, "waar/onwaar");
    return std::optional<bool>(v->get<bool>());
}
Result<bool> req_bool(const Json& obj, std::string_view key) {
    const Json* v = find_field(obj, key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong_type(key, "waar/onwaar");
    return v->get<bool>();
}

Result<double> as_f64(const Json& v) {
    if (!v.is_number()) return Error("getal verwacht");
    return v.get<double>();
}
Result<std::int64_t> as_i64(const Json& v) {
    // Unsigned goes first because is_number_integer is true for it as well, and reading
    // 9223372036854775808 as signed would turn it negative; here it is refused, while
    // 9223372036854775807 passes.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error("geheel getal buiten bereik");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return Error("geheel getal verwacht");
}
Result<std::uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Reached by values stored as signed: a 5 set from an int passes, -1 is refused. A number
    // written as 1.0 is stored as floating point and falls through to the type error.
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return Error("geheel getal buiten bereik");
        return static_cast<std::uint64_t>(i);
    }
    return Error("geheel getal verwacht");
}

// Generates an optional and a required reader per number type, which differ in how they treat
// absence and null. An error from CONV gets the key as outer context, for instance "waarde van
// `n`: geheel getal verwacht".
#define MQ_NUMBER_READERS(NAME, TYPE, CONV)                                           \
    Result<std::optional<TYPE>> opt_##NAME(const Json& obj, std::string_view key) {   \
        const Json* v = find_field(obj, key);                                         \
        if (!v || v->is_null()) return std::optional<TYPE>{};                         \
        auto r = CONV(*v);                                                            \
        if (!r) return std::move(r).error().context("waarde van " + backticked(key)); \
        return std::optional<TYPE>(*r);                                               \
    }                                                                                 \
    Result<TYPE> req_##NAME(const Json& obj, std::string_view key) {                  \
        const Json* v = find_field(obj, key);                                         \
        if (!v) return missing(key);                                                  \
        auto r = CONV(*v);                                                            \
        if (!r) return std::move(r).error().context("waarde van " + backticked(key)); \
        return *r;                                                                    \
    }

MQ_NUMBER_READERS(f64, double, as_f64)
MQ_NUMBER_READERS(i64, std::int64_t, as_i64)
MQ_NUMBER_READERS(u64, std::uint64_t, as_u64)
#undef MQ_NUMBER_READERS

Result<std::vector<std::string>> opt_text_array(const Json& obj, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = find_field(obj, key);
    // Absent, null and an empty list give the same empty result; a single element that is not text
    // fails the whole read.
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return wrong_type(key, "lijst");
    for (const auto& e : *v) {
        if (!e.is_string()) return wrong_type(key, "lijst van teksten");
        out.push_back(e.get<std::string>());
    }
    return out;
}

Json f64_value(double v) {
    // JSON has no NaN or infinity, so they become null, which opt_f64 reads back as no value and
    // req_f64 refuses.
    if (!std::isfinite(v)) return nullptr;
    return v;
}

}  // namespace morquel
