/*
 * Holds parse_double to the exact result of atof, and value_cache to that of parse_double. Fixed
 * lists cover the edges and the malformed forms, and long random runs cover the rest. std::rand is
 * never seeded here, so each run of the program draws from the same sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/number.h"

using namespace tavorine;

namespace {

// memcmp also tells -0 from 0, so a lost sign on "-0.0" fails.
void expect_same_as_atof(const std::string& t)
{
    const double expected = std::atof(t.c_str());
    const double got = parse_double(t);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << ": " << got << " != " << expected;
}

}  // namespace

// The plain-decimal shortcut must give atof's value bit for bit, on both
// sides of its 15-digit limit.
TEST(NumberDecimal, PlainDecimalsMatchAtofBitForBit)
{
    // The nines come with 15 and with 16 digits to stand on both sides of the limit. "1.2.3" must
    // give 1.2, as atof stops at the second point, and "." or "-." must give plain zero.
    const char* texts[] = {"0.1", "0.2", "0.3", "-0.1", "+0.7", "0.000000000000001", "999999999999999",
                           "9999999999999999", "0.9999999999999999", "123456789.012345", "1234567890.123456",
                           "00000000000000001", "0000.5", "-0", "-0.0", "5.", ".5", "+.5", "-.", ".", "1.2.3",
                           "0.1581", "0.329", "1", "255", "3.14159265358979", "2.718281828459045"};
    for (const char* t : texts)
        expect_same_as_atof(t);
}

TEST(NumberDecimal, RandomDecimalsMatchAtof)
{
    std::string t;
    for (int k = 0; k < 200000; ++k) {
        t.clear();
        if (std::rand() % 4 == 0)
            t += std::rand() % 2 ? '-' : '+';
        const int digits = 1 + std::rand() % 17;
        // A point equal to digits is never reached by the loop, so some texts are whole numbers; 0
        // gives forms such as ".52".
        const int point = std::rand() % (digits + 1);
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                t += '.';
            t += static_cast<char>('0' + std::rand() % 10);
        }
        expect_same_as_atof(t);
    }
}

// With a power of ten: inside and outside the exactly scaled range, and the
// forms atof reads only in part ("1e", "1e+").
TEST(NumberDecimal, DecimalsWithExponentsMatchAtof)
{
    // 1e22 is the largest power of ten that a double holds exactly, hence the pairs 1e22 and 1e23,
    // 1e-22 and 1e-23. 1e309 overflows to infinity, and 5e-324 is the smallest positive double.
    const char* texts[] = {"1.23457e-05", "-9.99999e+22", "1e22", "1e23", "1e-22", "1e-23", "123456789012345e-22",
                           "1234567890123456e-5", "5e-324", "1e308", "1e309", "2.5E3", "1e", "1e+", "1e-",
                           "1e0005", "1e005", "0e99", "-0e-5", "1.5e-3x", "4.9e-324", "1e+00"};
    for (const char* t : texts)
        expect_same_as_atof(t);
    std::string t;
    for (int k = 0; k < 200000; ++k) {
        t.clear();
        if (std::rand() % 4 == 0)
            t += '-';
        const int digits = 1 + std::rand() % 16;
        for (int d = 0; d < digits; ++d) {
            // The point follows the first digit, so a text of one digit has none, as in "7e5".
            if (d == 1)
                t += '.';
            t += static_cast<char>('0' + std::rand() % 10);
        }
        t += std::rand() % 2 ? "e" : "E";
        if (std::rand() % 2)
            t += std::rand() % 2 ? '-' : '+';
        // Exponents from 0 to 29, with either sign or none, fall on both sides of 22.
        t += std::to_string(std::rand() % 30);
        expect_same_as_atof(t);
    }
}

// The cache answers like parse_double for texts seen before and for texts
// whose keys could be confused with theirs: overlapping word loads ("1234",
// "12341234"), eight bytes whose top byte looks like a length, NUL bytes.
TEST(NumberDecimal, ValueCacheAgreesWithParse)
{
    const std::string texts[] = {"1", "0.5", "0.329", "-0", "12345678", "123456789", "1e3", "x",
                                 std::string("5\0", 2), std::string(1, '\0'), std::string(3, '\0'),
                                 "0.50", "00000001", "", "nan", "1234", "12341234", "1231", "12312",
                                 "0.5.", "0.50.", std::string("1234567\x04", 8), std::string("1234\x04", 5),
                                 std::string("\0\0\0\0\0\0\0\0", 8), "5", "55", "555", "5555"};
    // One cache serves all the loops below, so entries left by earlier texts are there to be
    // confused with later ones; rounds two and three repeat texts it has already seen.
    value_cache cache;
    for (int round = 0; round < 3; ++round)
        for (const auto& t : texts) {
            const double expected = parse_double(t);
            const double got = cache.parse(t);
            // NaNs are only required to be NaN, since their bits may differ.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got));
                continue;
            }
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t;
        }
    // Short texts over a small alphabet collide in many ways.
    const char alphabet[] = {'0', '1', '5', '.', '-', 'e', '\0', '\x01', '\x07', '\x08'};
    // Ten characters give just 10 texts of length 1 and 100 of length 2, so short texts come back
    // many times while the longer ones keep bringing new keys.
    for (int k = 0; k < 200000; ++k) {
        std::string t(1 + std::rand() % 8, '0');
        for (char& c : t)
            c = alphabet[std::rand() % sizeof alphabet];
        const double expected = parse_double(t);
        const double got = cache.parse(t);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << t;
        else
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t;
    }
    // The values run from 0 to 4.999 and print with six decimals, such as "4.999000"; cutting that
    // to 1 to 8 characters gives "4", "4." or "4.99". Only digits and one point can occur, so no
    // NaN check is needed.
    for (int k = 0; k < 100000; ++k) {
        const std::string t = std::to_string(std::rand() % 5000 / 1000.0).substr(0, 1 + std::rand() % 8);
        const double expected = parse_double(t);
        const double got = cache.parse(t);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t;
    }
}
