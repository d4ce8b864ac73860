#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "train/learning_rate.h"

using namespace tavorine;

// The first rate is the initial rate, and the rates fall as 1 / (t + t0).
TEST(LearningRate, StartsAtTheInitialRateAndFalls)
{
    train::learning_rate_schedule s;
    s.start(0.5, 0.1);  // t0 = 20
    EXPECT_DOUBLE_EQ(s.rate(0), 0.1);
    EXPECT_DOUBLE_EQ(s.rate(20), 0.05);
    EXPECT_DOUBLE_EQ(s.lambda(), 0.5);
}

// A t0 that is infinite, not a number or not above 0 is refused, naming the
// trainer's formula for lambda.
TEST(LearningRate, RefusesConstantsWithoutFiniteRates)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double lambda, eta0;
    } bad[] = {{1e-300, 1e-300}, {0.0, 0.1}, {inf, 0.1}, {-1.0, 0.1}, {1.0, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& c : bad) {
        try {
            train::learning_rate_schedule::check(c.lambda, c.eta0, "c / n");
            ADD_FAILURE() << c.lambda << " " << c.eta0;
        } catch (const invalid_parameter& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The parameters c and eta are out of range: 1 / (c / n * eta) must be a finite number above 0");
        }
    }
    EXPECT_NO_THROW(train::learning_rate_schedule::check(2e-3, 0.1, "2 * c / n"));
}
