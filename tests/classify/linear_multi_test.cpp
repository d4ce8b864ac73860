/*
 * Checks the choice of the best alternative and the softmax probabilities, with scores written
 * straight into the classifier, so the weight vector stays empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classify/linear_multi.h"

using namespace tavorine::classify;

TEST(LinearMulti, TiesGoToTheLowestAlternative)
{
    std::vector<double> w;
    linear_multi<std::vector<double>> cls(w);
    // With no alternatives there is no index to return, hence -1.
    cls.argmax();
    EXPECT_EQ(cls.best(), -1);
    cls.scores() = {1.0, 3.0, 3.0, -2.0};
    cls.argmax();
    EXPECT_EQ(cls.best(), 1);
}

TEST(LinearMulti, SoftmaxDoesNotOverflow)
{
    std::vector<double> w;
    linear_multi_logistic<std::vector<double>> cls(w);
    struct Case {
        std::vector<double> scores;
        std::vector<double> probs;
    };
    // In a double exp(710) overflows and exp(-800) underflows to 0, so exponentiating these scores
    // directly would end in inf/inf or 0/0.
    const Case cases[] = {
        {{1000.0, 1000.0}, {0.5, 0.5}},
        {{-1000.0, 0.0}, {0.0, 1.0}},
        {{-800.0, -800.0, -800.0, -800.0}, {0.25, 0.25, 0.25, 0.25}},
        {{710.0, 0.0}, {1.0, 0.0}},
    };
    for (const Case& c : cases) {
        cls.clear();
        cls.scores() = c.scores;
        cls.normalize();
        double sum = 0.0;
        for (std::size_t i = 0; i < c.probs.size(); ++i) {
            const double p = cls.prob(static_cast<int>(i));
            ASSERT_TRUE(std::isfinite(p));
            EXPECT_NEAR(p, c.probs[i], 1e-12) << c.scores[0];
            sum += p;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}
