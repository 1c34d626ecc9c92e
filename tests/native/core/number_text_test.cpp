// Numbers for the log and the wire under a locale with a decimal comma, as the
// app runs on a Dutch desktop once GTK has called setlocale(LC_ALL, "").
#include "lib/base/number_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "support/decimal_comma_locale.hpp"
#include "sync/dorv_requests.hpp"

namespace morquel {
namespace {

TEST(NumberText, PointsStayPointsUnderADecimalCommaLocale) {
    test::DecimalCommaLocale dutch;
    if (!dutch.active()) GTEST_SKIP() << "geen locale met een decimale komma op deze machine";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 8.0);
    ASSERT_STREQ(printed, "8,0");  // the locale is in force: printf would write this

    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {8.0, 1, "8.0"},        {8.04, 1, "8.0"},           {7.96, 1, "8.0"}, {0.0, 1, "0.0"},
        {-3.14159, 2, "-3.14"}, {12345.678, 2, "12345.68"}, {3.0, 0, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text);
    }
    auto huge = fixed_decimals(1e300, 1);
    EXPECT_EQ(huge.size(), 303u);
    EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
    EXPECT_EQ(fixed_decimals(std::numeric_limits<double>::quiet_NaN(), 1), "nan");

    // The completion's duration_sec goes through the JSON writer, which never
    // looks at the locale either.
    EXPECT_EQ(format_duration_sec(12.345), "12.345");
    EXPECT_EQ(format_duration_sec(60.0), "60.0");
}

}  // namespace
}  // namespace morquel
