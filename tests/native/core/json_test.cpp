// Record JSON: strict reading and the two written forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/base/json.hpp"

using namespace morquel;

// Checks how record JSON is read and written, on texts and values built in the tests themselves.
// Reading goes in two steps: parse_json refuses a malformed text as a whole, then the req_ and
// opt_ functions take one field and refuse a wrong type or range. Both steps give a result that
// must be ok() before it is dereferenced. Writing has an indented and a compact form, and the last
// test feeds the first back through the parser.
TEST(RecordJson, RefusesWhatMustNotRead) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"duplicate key", R"({"a":1,"a":2})"},
        {"duplicate key nested", R"({"x":{"b":true,"b":false}})"},
        {"trailing text", R"({"a":1} x)"},
        {"two documents", R"({"a":1}{"a":2})"},
        {"not JSON", "manifest"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_json(c.text).ok());
    }
    EXPECT_TRUE(parse_json(" {\"a\":1,\"b\":{\"a\":2}}\n\t ").ok()) << "same key in two objects is fine";
    EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2}])").ok());
}

TEST(RecordJson, IntegerRangeHasNoSilentWrap) {
    // big is 2^64-1 and fits only the unsigned reader, neg only the signed one, and max is 2^63-1,
    // the top of the signed range.
    auto j = parse_json(R"({"neg":-1,"big":18446744073709551615,"max":9223372036854775807,"f":1.5,"s":"1"})");
    ASSERT_TRUE(j.ok());
    EXPECT_FALSE(req_u64(*j, "neg").ok());
    EXPECT_FALSE(req_i64(*j, "big").ok());
    EXPECT_EQ(*req_u64(*j, "big"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*req_i64(*j, "max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(*req_i64(*j, "neg"), -1);
    EXPECT_FALSE(req_i64(*j, "f").ok());
    EXPECT_FALSE(req_i64(*j, "s").ok());
    // A double cannot hold 2^63-1 exactly; the field and the literal both round to 2^63.
    EXPECT_DOUBLE_EQ(*req_f64(*j, "max"), 9223372036854775807.0) << "an integer reads as a float";
}

TEST(RecordJson, OptionalAndRequiredFields) {
    auto j = parse_json(R"({"t":"x","n":null,"b":true})");
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(*req_text(*j, "t"), "x");
    EXPECT_FALSE(req_text(*j, "n").ok()) << "null is not a text";
    EXPECT_FALSE(req_text(*j, "missing").ok());
    // Two layers: the outer result is ok, the optional inside it is empty, for null as for a
    // missing key.
    EXPECT_FALSE(opt_text(*j, "n")->has_value());
    EXPECT_FALSE(opt_text(*j, "missing")->has_value());
    EXPECT_FALSE(opt_text(*j, "b").ok()) << "wrong type is an error, not absent";
    EXPECT_EQ(req_text(*j, "missing").error().full(), "ontbrekende sleutel `missing`");
}

TEST(RecordJson, WrittenForms) {
    Json j;
    j["name"] = "mic";
    j["duration_sec"] = 95.0;
    j["third"] = 0.1;
    // JSON has no form for NaN or infinity, so f64_value turns both into null.
    j["nan"] = f64_value(std::nan(""));
    j["inf"] = f64_value(std::numeric_limits<double>::infinity());
    j["tracks"] = Json::array();
    j["text"] = "één";
    // z stands before a to show that keys keep the order of insertion and are not sorted.
    j["nested"] = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(to_pretty(j),
              "{\n"
              "  \"name\": \"mic\",\n"
              "  \"duration_sec\": 95.0,\n"
              "  \"third\": 0.1,\n"
              "  \"nan\": null,\n"
              "  \"inf\": null,\n"
              "  \"tracks\": [],\n"
              "  \"text\": \"één\",\n"
              "  \"nested\": {\n"
              "    \"z\": 1,\n"
              "    \"a\": 2\n"
              "  }\n"
              "}");
    EXPECT_EQ(
        to_compact(j),
        R"({"name":"mic","duration_sec":95.0,"third":0.1,"nan":null,"inf":null,"tracks":[],"text":"één","nested":{"z":1,"a":2}})");
    auto back = parse_json(to_pretty(j));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(to_compact(*back), to_compact(j)) << "a round trip keeps keys and their order";
}
