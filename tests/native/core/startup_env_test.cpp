// The loopback exemption added to NO_PROXY/no_proxy at start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/shell/setup.hpp"

namespace {

// Checks the text that no_proxy_value builds from two optional inputs, and that extend_no_proxy
// puts such a text in both environment variables. In the rows, upper stands for NO_PROXY and lower
// for no_proxy, with nullopt for an unset variable. That keeps unset and empty apart: an empty
// upper still wins, an unset one gives way to lower.
struct Case {
    const char* name;
    std::optional<std::string> upper;
    std::optional<std::string> lower;
    std::string expected;
};

// The loopback names missing from the list are appended in a fixed order. "localhost:8080" does
// not equal "localhost", so that row still gains it, whereas "LOCALHOST" does count and keeps its
// spelling.
const Case kCases[] = {
    {"both unset", std::nullopt, std::nullopt, "127.0.0.1,localhost,::1"},
    {"blank piece dropped, upper-case localhost counts", std::string("intranet, ,LOCALHOST"), std::nullopt,
     "intranet,LOCALHOST,127.0.0.1,::1"},
    {"set but empty wins over no_proxy", std::string(""), std::string("10.0.0.0/8"), "127.0.0.1,localhost,::1"},
    {"only no_proxy", std::nullopt, std::string("10.0.0.0/8"), "10.0.0.0/8,127.0.0.1,localhost,::1"},
    {"entries compared whole", std::string("localhost:8080"), std::nullopt, "localhost:8080,127.0.0.1,localhost,::1"},
    {"all present: unchanged order", std::string("::1,127.0.0.1,LocalHost"), std::nullopt, "::1,127.0.0.1,LocalHost"},
    {"white space trimmed, inner kept", std::string("  a.b , c d ,"), std::nullopt, "a.b,c d,127.0.0.1,localhost,::1"},
    {"invalid text falls back to no_proxy", std::string("\xff\xfe"), std::string("corp"),
     "corp,127.0.0.1,localhost,::1"},
    {"both invalid: empty start", std::string("\xc3"), std::string("\x80"), "127.0.0.1,localhost,::1"},
};

TEST(NoProxy, ValueTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(morquel::no_proxy_value(c.upper ? c.upper->c_str() : nullptr, c.lower ? c.lower->c_str() : nullptr),
                  c.expected);
    }
}

TEST(NoProxy, SetsBothVariables) {
    ::setenv("NO_PROXY", "intranet", 1);
    ::unsetenv("no_proxy");
    // Only NO_PROXY is set at this point, so the value found in no_proxy afterwards must come from
    // this call.
    morquel::extend_no_proxy();
    EXPECT_STREQ(std::getenv("NO_PROXY"), "intranet,127.0.0.1,localhost,::1");
    EXPECT_STREQ(std::getenv("no_proxy"), "intranet,127.0.0.1,localhost,::1");
}

}  // namespace
