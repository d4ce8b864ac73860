#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "train/softmax.h"

using namespace tavorine;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The shared exponential of the zero scores must be the one each zero would
// get on its own, wherever the zeros stand (first, between, as -0, all of
// them), and scores far beyond exp's range must not overflow.
TEST(Softmax, ZeroScoresShareTheirExponentialWithoutChangingBits)
{
    const std::vector<std::vector<double>> cases = {
        {0.0, 1.5, 0.0, -2.0},
        {-3.0, 0.0, 2.25, -0.0, 0.0},
        {0.0, 0.0, 0.0},
        {0.5},
        {1000.0, 1001.0, 0.0},
        {-800.0, -799.0, -801.5},
    };
    for (const auto& scores : cases) {
        double m = scores[0];
        for (double v : scores)
            m = v > m ? v : m;
        double sum = 0.0;
        for (double v : scores)
            sum += std::exp(v - m);
        const double lognorm = m + std::log(sum);
        ASSERT_TRUE(std::isfinite(lognorm));
        EXPECT_TRUE(same_bits(train::log_sum_exp(scores), lognorm));

        for (int t = 0; t < static_cast<int>(scores.size()); ++t) {
            std::vector<double> s = scores;
            EXPECT_TRUE(same_bits(train::softmax_loss(s, t), lognorm - scores[t]));
            for (std::size_t j = 0; j < s.size(); ++j)
                EXPECT_TRUE(same_bits(s[j], std::exp(scores[j] - lognorm))) << j;
        }
    }
}

TEST(Softmax, NoScoresHaveLogSumExpZero) { EXPECT_EQ(train::log_sum_exp({}), 0.0); }
