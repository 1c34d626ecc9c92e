// The strict UTF-8 test that config.json and keychain secrets go through.
#include <gtest/gtest.h>

#include "lib/base/utf8.hpp"

using morquel::is_valid_utf8;

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99", true},  // é € 🎙
        {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
        {"caf\xE9", false},                                   // Latin-1
        {"\xC0\xAF", false},                                  // overlong "/"
        {"\xE0\x80\xAF", false},                              // overlong, three bytes
        {"\xED\xA0\x80", false},                              // surrogate
        {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
        {"\xE2\x82", false},                                  // cut short
        {"\x80", false},                                      // lone continuation
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.ok) << testing::PrintToString(c.text);
}
