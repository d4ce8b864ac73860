/*
 * Exercises the two halves of divergence handling: the scan that decides whether a weight vector
 * is still finite, and the exception text shown to the user. Extreme but finite values and an
 * empty vector must pass, while an infinity or a NaN must fail wherever it sits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "train/divergence.h"

using namespace tavorine;

TEST(Divergence, AllFiniteLooksAtEveryValue)
{
    using limits = std::numeric_limits<double>;
    const std::vector<double> finite = {0.0, -0.0, 1.0, -limits::max(), limits::max(), limits::denorm_min(),
                                        -limits::min()};
    EXPECT_TRUE(train::all_finite(finite));
    EXPECT_TRUE(train::all_finite(std::vector<double>{}));
    double payload_nan;
    const std::uint64_t bits = 0xfff0000000000001ull;  // a negative NaN with a payload
    std::memcpy(&payload_nan, &bits, sizeof bits);
    for (double bad : {limits::infinity(), -limits::infinity(), limits::quiet_NaN(), payload_nan}) {
        // Front, middle and just past the last element: a scan that skips an end or stops early
        // would miss one of these.
        for (std::size_t at : {std::size_t{0}, std::size_t{3}, finite.size()}) {
            std::vector<double> w = finite;
            w.insert(w.begin() + static_cast<std::ptrdiff_t>(at), bad);
            EXPECT_FALSE(train::all_finite(w)) << bad << " at " << at;
        }
    }
}

TEST(Divergence, MessageNamesWhereAndWhatToDo)
{
    training_diverged e(train::in_iteration(3));
    EXPECT_STREQ(e.what(), "the loss or a weight became infinite or not a number in iteration 3; scale the feature "
                           "values, instance weights or bias down");
}
