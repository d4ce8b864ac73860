/*
 * Tests the binary L-BFGS trainer on four instances small enough to check by hand. Some tests bind
 * the data and call the objective directly, comparing it with finite differences or written-out
 * sums; others run the whole training and look at the report, the exceptions or the final weights.
 * Each trainer is given its parameters before it trains, and the same sample feeds almost every
 * case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "train/lbfgs_logistic_binary.h"

using namespace tavorine;
using trainer_type = train::lbfgs_logistic_binary<binary_data>;

namespace {
// Takes feature ids, not names, so the caller must have entered the names first and must use ids
// below their count.
void add(binary_data& d, bool label, double weight, int group, std::vector<std::pair<int, double>> fs)
{
    auto& inst = d.new_instance();
    inst.label = label;
    inst.weight = weight;
    inst.group = group;
    for (auto [id, v] : fs)
        inst.append(id, v);
}

// The names get the ids 0 to 3 in the order listed, which the id lists below rely on. The start of
// 1 leaves the bias at id 0 outside the regularized range. The third instance lists feature 1
// twice, so its values add up to 4.
void fill_sample(binary_data& d)
{
    for (const char* n : {"__BIAS__", "a", "b", "c"})
        d.features.find_or_insert(n);
    d.regularization_start = 1;
    add(d, true, 1.0, 0, {{1, 1.0}, {2, 0.5}, {0, 1}});
    add(d, false, 2.0, 0, {{2, 2.0}, {3, -1.0}, {0, 1}});
    add(d, true, 0.5, 1, {{1, 3.0}, {1, 1.0}, {0, 1}});
    add(d, false, 1.0, 1, {{3, 4.0}, {0, 1}});
}

}  // namespace

TEST(LbfgsBinary, GradientMatchesFiniteDifferences)
{
    binary_data d;
    fill_sample(d);
    for (int holdout : {-1, 1}) {
        trainer_type t;
        t.bind(d, holdout);
        std::vector<double> x{0.3, -0.2, 0.7, 0.1}, g(4), g2(4);
        double f = t.loss_and_gradient(x.data(), g.data(), 4);
        for (int i = 0; i < 4; ++i) {
            // The central difference has an error of order h squared, so with this step rounding
            // dominates and the 1e-6 tolerance leaves room for it.
            const double h = 1e-6;
            std::vector<double> xp = x, xm = x;
            xp[i] += h;
            xm[i] -= h;
            double fp = t.loss_and_gradient(xp.data(), g2.data(), 4);
            // The shifted calls write to g2, so the gradient under test in g stays as computed at
            // x.
            double fm = t.loss_and_gradient(xm.data(), g2.data(), 4);
            EXPECT_NEAR(g[i], (fp - fm) / (2 * h), 1e-6) << "feature " << i << " holdout " << holdout;
        }
        EXPECT_GT(f, 0);
    }
}

TEST(LbfgsBinary, WeightsAndHoldoutShapeTheLoss)
{
    binary_data d;
    fill_sample(d);
    trainer_type t;
    t.bind(d, -1);
    std::vector<double> x{0.3, -0.2, 0.7, 0.1}, g(4);
    double all = t.loss_and_gradient(x.data(), g.data(), 4);
    // By hand: sum of weight * -log p(label)
    auto nll = [](double s, bool y) { return y ? std::log1p(std::exp(-s)) : std::log1p(std::exp(s)); };
    // Scores are the bias weight 0.3 plus weight times value: 0.45, 1.6, -0.5 and 0.7. In the
    // third, -0.2 * 3 and -0.2 * 1 are both counted.
    double expected = 1.0 * nll(0.3 - 0.2 + 0.35, true) + 2.0 * nll(0.3 + 1.4 - 0.1, false) +
                      0.5 * nll(0.3 - 0.6 - 0.2, true) + 1.0 * nll(0.3 + 0.4, false);
    EXPECT_NEAR(all, expected, 1e-12);

    // Binding again replaces the holdout group. Without group 1, just the scores 0.45 and 1.6
    // remain, still with weights 1 and 2.
    t.bind(d, 1);
    double part = t.loss_and_gradient(x.data(), g.data(), 4);
    EXPECT_NEAR(part, 1.0 * nll(0.45, true) + 2.0 * nll(1.6, false), 1e-12);
}

TEST(LbfgsBinary, TrainsAndReports)
{
    binary_data d;
    fill_sample(d);
    trainer_type t;
    std::ostringstream os;
    t.train(d, os, 1);
    const std::string out = os.str();
    // rfind from position 0 can match only at the start, so 0 means the report begins with exactly
    // this text.
    EXPECT_EQ(out.rfind("Binary logistic regression using L-BFGS\nc1: 0\nc2: 1\nnum_memories: 6\n"
                        "epsilon: 1e-05\nstop: 10\ndelta: 1e-05\nmax_iterations: 2147483647\n"
                        "linesearch: MoreThuente\nmax_linesearch: 20\nlbfgs.regularization_start: 1\n\n"
                        "***** Iteration #1 *****\nLoss: ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("Active features: 4 / 4\n"), std::string::npos);
    EXPECT_NE(out.find("Accuracy: "), std::string::npos);
    EXPECT_NE(out.find("\nL-BFGS resulted in convergence\n"), std::string::npos) << out;
}

TEST(LbfgsBinary, OutcomeLinesAndRefusals)
{
    std::ostringstream os;
    train::lbfgs_base<std::vector<double>>::report_result(0, os);
    train::lbfgs_base<std::vector<double>>::report_result(1, os);
    train::lbfgs_base<std::vector<double>>::report_result(-997, os);
    EXPECT_EQ(os.str(), "L-BFGS resulted in convergence\nL-BFGS terminated with the stopping criteria\n"
                        "L-BFGS terminated with error code (-997)\n");

    binary_data d;
    fill_sample(d);
    trainer_type t;
    // Two iterations are too few to converge here, so liblbfgs ends with -997, its code for
    // reaching the iteration limit. Training reports that as an outcome line and does not throw.
    t.params().set("max_iterations", std::string("2"));
    std::ostringstream small;
    t.train(d, small, -1);
    EXPECT_NE(small.str().find("***** Iteration #2 *****"), std::string::npos);
    EXPECT_NE(small.str().find("L-BFGS terminated with error code (-997)"), std::string::npos) << small.str();

    std::ostringstream bad;
    binary_data empty;
    // One instance but no feature at all: there is nothing to optimize, and train refuses the
    // data.
    empty.new_instance();
    trainer_type t3;
    EXPECT_THROW(t3.train(empty, bad, -1), invalid_data);
}

// Values liblbfgs would refuse (and return like any other end) or misuse are
// refused before the first iteration, naming the parameter and its range.
TEST(LbfgsBinary, ParametersOutOfRange)
{
    // The upper bound of c2 is half the largest double, so doubling a larger value such as 1e308
    // would overflow. The names of the line searches are case-sensitive.
    const char* const rejected[][2] = {
        {"c1=-1", "The parameter c1 must be at least 0"},
        {"c2=-1", "The parameter c2 must be from 0 to 8.98847e+307"},
        {"c2=1e308", "The parameter c2 must be from 0 to 8.98847e+307"},
        {"num_memories=0", "num_memories must be at least 1"},
        {"epsilon=-1", "The parameter epsilon must be at least 0"},
        {"stop=-1", "The parameter stop must be at least 0"},
        {"delta=-1e-9", "The parameter delta must be at least 0"},
        {"linesearch=Foo", "The parameter linesearch must be 'MoreThuente' or 'Backtracking': Foo"},
        {"linesearch=backtracking", "The parameter linesearch must be 'MoreThuente' or 'Backtracking': backtracking"},
        {"max_linesearch=0", "The parameter max_linesearch must be at least 1"},
    };
    binary_data d;
    fill_sample(d);
    for (const auto& r : rejected) {
        SCOPED_TRACE(r[0]);
        trainer_type t;
        // Applying the settings must succeed even for bad values; the refusal comes from the
        // check, and again from train, before an iteration is reported.
        t.params().apply(std::vector<std::string>{r[0]});
        try {
            t.check_parameters();
            ADD_FAILURE() << "accepted";
        } catch (const invalid_parameter& e) {
            EXPECT_STREQ(e.what(), r[1]);
        }
        std::ostringstream os;
        EXPECT_THROW(t.train(d, os, -1), invalid_parameter);
        EXPECT_EQ(os.str().find("***** Iteration"), std::string::npos);
    }
    // The lower bounds themselves are allowed.
    trainer_type t;
    t.params().apply(std::vector<std::string>{"c1=0", "c2=0", "epsilon=0", "stop=0", "delta=0",
                                              "linesearch=Backtracking", "max_linesearch=1"});
    EXPECT_NO_THROW(t.check_parameters());
}

TEST(LbfgsBinary, L1MakesWeightsExactlyZero)
{
    binary_data d;
    fill_sample(d);
    trainer_type t;
    t.params().set("c1", std::string("3"));
    t.params().set("c2", std::string("0"));
    std::ostringstream os;
    t.train(d, os, -1);
    int zeros = 0;
    // Starts at 1 because the bias at id 0 is not penalized. Comparing with exactly 0.0 is meant:
    // the L1 variant of L-BFGS sets a weight to zero when a step would change its sign, so zeros
    // are exact and not merely small.
    for (std::size_t i = 1; i < t.weights().size(); ++i)
        zeros += t.weights()[i] == 0.0;
    EXPECT_GT(zeros, 0) << os.str();
}
