#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/default_float.h"

using tavorine::format_default_float;

namespace {

void expect_as_printf(double x)
{
    char expected[64], got[64];
    const int n = std::snprintf(expected, sizeof expected, "%g", x);
    const char* end = format_default_float(got, x);
    ASSERT_EQ(std::string(got, static_cast<std::size_t>(end - got)), std::string(expected, static_cast<std::size_t>(n))) << std::hexfloat << x;
}

std::uint64_t next(std::uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
}

}  // namespace

// Ties on the exact binary value round to even; a carry moves the exponent;
// the switch between fixed and exponent forms; the values outside the exact
// range.
TEST(DefaultFloat, EdgesAsPrintf)
{
    const double values[] = {0.0, -0.0, 1.0, -1.0, 1234565.0, 1234575.0, 1000005.0, 1000015.0, 999999.5, 9999995.0,
                             0.00001, 0.0001, 0.000123456, 9.999995e-5, 99999.95, 123456.0, 1234567.0, 100000.0,
                             1e6, 1e-5, 1e-4, 0.5, 0.25, 0.125, 2.5, 3.5, 1e15, 1e16, 1e22, 1e23, 1e37, 1e38, 1e-17,
                             1e-18, 1e300, 1e-300, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3.0, 2.0 / 3.0,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan("")};
    for (double x : values) {
        expect_as_printf(x);
        expect_as_printf(-x);
    }
    // Every power of two and its neighbours.
    for (int e = -1074; e <= 1023; ++e) {
        const double x = std::ldexp(1.0, e);
        expect_as_printf(x);
        expect_as_printf(std::nextafter(x, 0.0));
        expect_as_printf(std::nextafter(x, HUGE_VAL));
    }
}

TEST(DefaultFloat, RandomValuesAsPrintf)
{
    std::uint64_t state = 1;
    for (int i = 0; i < 1000000; ++i) {
        double x;
        switch (i % 4) {
        case 0: {
            const std::uint64_t bits = next(state) << 11 | next(state) >> 42;
            std::memcpy(&x, &bits, sizeof x);
            break;
        }
        case 1:  // six or seven digits at every scale, ties among them
            x = static_cast<double>(next(state) % 20000000) * std::pow(10.0, static_cast<int>(next(state) % 60) - 30);
            break;
        case 2:  // weights as training leaves them
            x = static_cast<double>(next(state) % 100000000) / 7777.0 * (next(state) % 3 == 0 ? 1e-5 : 1.0);
            break;
        default:
            x = std::ldexp(static_cast<double>(next(state)), static_cast<int>(next(state) % 300) - 200);
        }
        expect_as_printf(next(state) % 2 ? x : -x);
    }
}
