/*
 * Checks the binary linear classifiers: the score as a weighted sum, the decision by its sign, and
 * the logistic and hinge losses, which are static functions of a score and the truth. set_score
 * puts a score in directly, so decisions and probabilities need no features.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classify/linear_binary.h"
#include "data/sparse_vector.h"

using namespace tavorine;
using namespace tavorine::classify;

TEST(LinearBinary, ScoreAndDecision)
{
    std::vector<double> w{0.5, -1.5, 0.25};
    sparse_vector_base<int, double> v;
    linear_binary<std::vector<double>> cls(w);
    cls.inner_product(v.begin(), v.end());
    EXPECT_EQ(cls.score(), 0.0);
    EXPECT_FALSE(cls.classify());
    v.append(0, 2);
    v.append(1, 1);
    v.append(2, 1);
    // Index 0 is appended again, but its term of 0.5 * 1e-300 vanishes beside the other terms, so
    // the expected score leaves it out.
    v.append(0, 1e-300);
    cls.inner_product(v.begin(), v.end());
    EXPECT_DOUBLE_EQ(cls.score(), 1.0 - 1.5 + 0.25);
    cls.set_score(1e-300);
    EXPECT_TRUE(cls.classify());
}

TEST(LinearBinary, LogisticLossBranches)
{
    using L = linear_binary_logistic<std::vector<double>>;
    struct Case {
        double s;
        bool t;
        double loss, grad;
    } cases[] = {
        {40, true, 0, 0},   {40, false, 40, 1},  {-40, true, 40, -1},
        {-40, false, 0, 0}, {0, true, std::log(2.0), -0.5}, {0, false, std::log(2.0), 0.5},
        {30, false, -std::log(1 - 1 / (std::exp(-30.0) + 1)), 1 / (std::exp(-30.0) + 1)},
    };
    for (const auto& c : cases) {
        double loss = -1;
        double g = L::logistic(c.s, c.t, loss);
        EXPECT_NEAR(loss, c.loss, 1e-12) << c.s << " " << c.t;
        EXPECT_EQ(g, c.grad) << c.s << " " << c.t;
    }
    std::vector<double> w;
    L cls(w);
    // A score of -100 must give exactly 0, while -99.9 still gives e^-99.9, about 4.1e-44.
    cls.set_score(-100);
    EXPECT_EQ(cls.prob(), 0.0);
    cls.set_score(-99.9);
    EXPECT_NEAR(cls.prob(), 4.1e-44, 1e-45);
    cls.set_score(0);
    EXPECT_EQ(cls.prob(), 0.5);
}

TEST(LinearBinary, HingeLoss)
{
    using H = linear_binary_hinge<std::vector<double>>;
    double loss;
    EXPECT_EQ(H::hinge(1.0, true, loss), 0.0);
    EXPECT_EQ(loss, 0.0);
    EXPECT_EQ(H::hinge(-1.0, false, loss), 0.0);
    // Inside the margin the loss is 1 - 0.5 = 0.5, and the gradient is -1 for a true instance.
    EXPECT_EQ(H::hinge(0.5, true, loss), -1.0);
    EXPECT_EQ(loss, 0.5);
    EXPECT_EQ(H::hinge(-0.5, false, loss), 1.0);
    EXPECT_EQ(loss, 0.5);
}
