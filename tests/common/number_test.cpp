/*
 * Checks parse_double and parse_int by running the same texts through atof and atoi and demanding
 * equal results. The expected values are computed at run time, and only the NaN text and the
 * bounded view have theirs written out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/number.h"

using namespace tavorine;

// The conversions must agree with the C library bit for bit, also where the
// text is only partly a number.
TEST(Number, ParseDoubleMatchesAtof)
{
    const char* texts[] = {"0", "1", "-1", "+1", "0.5", ".5", "5.", "1e-3", "1E+5", "1e", "1e+",
                           "  2.5", "\t-3", "abc", "", "+", "-", "+-1", "--1", "1.5abc", "0x1p3", "0X1A",
                           "1e400", "-1e400", "1e-400", "4.9e-324", "inf", "-inf", "Infinity", "-0",
                           "0.1234567890123456789", "123456789012345678901234567890", "3.14159 ",
                           "1,5", "2.2250738585072014e-308"};
    for (const char* t : texts) {
        double expected = std::atof(t);
        double got = parse_double(t);
        // NaN compares unequal to itself, so the EXPECT_EQ below would fail even on a match.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << t;
            continue;
        }
        // -0.0 == 0.0 holds, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << t;
        EXPECT_EQ(got, expected) << t;
    }
    EXPECT_TRUE(std::isnan(parse_double("nan")));
}

TEST(Number, ParseDoubleStopsAtTheViewEnd)
{
    // No NUL follows the four viewed bytes: the next one is ':'.
    std::string line = "0.25:7";
    EXPECT_EQ(parse_double(std::string_view(line).substr(0, 4)), 0.25);
}

TEST(Number, ParseIntMatchesAtoi)
{
    const char* texts[] = {"0", "3", "-7", "+12", "3.9", " 42x", "abc", "", "-"};
    for (const char* t : texts)
        EXPECT_EQ(parse_int(t), std::atoi(t)) << t;
}
