/*
 * Compares exp_core and log_core with std::exp and std::log bit for bit, first at chosen edges and
 * then at a million pseudo-random points from a fixed seed, so a failure repeats on every run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/math_core.h"

namespace {

// Comparing bits tells -0.0 from 0.0, which == would take as equal.
std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

}  // namespace

// The trainer's exp and log must give the standard functions' bits
// everywhere, overflow, underflow and special values included: the reports
// and models depend on them.
TEST(MathCore, SameBitsAsTheStandardFunctions)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 709.78 and 709.79 lie on either side of overflow, -745.13 and -745.14 on either side of
    // underflow to zero.
    for (double x : {0.0, -0.0, 1.0, -1.0, 1e-310, 709.78, 709.79, 1e308, -708.4, -745.13, -745.14, -1e308, inf,
                     -inf})
        EXPECT_EQ(bits(tavorine::exp_core(x)), bits(std::exp(x))) << x;
    for (double x : {0.0, -0.0, 1e-320, 0.5, 1.0, 2.0, 1e308, inf, -1.0, -inf})
        EXPECT_EQ(bits(tavorine::log_core(x)), bits(std::log(x))) << x;
    EXPECT_TRUE(std::isnan(tavorine::exp_core(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(tavorine::log_core(std::numeric_limits<double>::quiet_NaN())));

    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 1000000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits over 2^53 give [0, 1), so x runs from -760 to just under 740, past both
        // limits.
        const double x = static_cast<double>(state >> 11) / 9007199254740992.0 * 1500.0 - 760.0;
        ASSERT_EQ(bits(tavorine::exp_core(x)), bits(std::exp(x))) << x;
        const double y = std::ldexp(static_cast<double>(state & 0xfffff) + 1.0, static_cast<int>(state >> 54) - 520);
        ASSERT_EQ(bits(tavorine::log_core(y)), bits(std::log(y))) << y;
    }
}
