/*
 * Tests the multi-class L-BFGS trainer on dense, sparse and candidate data. Gradients are checked
 * against finite differences of the trainer's own loss, after the observed counts are computed and
 * the data is bound with the same holdout group. Whole training runs then check that instance
 * weights are ignored and that the report has the expected header and holdout figures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "data/candidate_reader.h"
#include "data/multi_reader.h"
#include "train/lbfgs_logistic_multi.h"
#include "trainer/family.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

namespace {
// Covers an attribute given twice (x in the third line), one without a value (z in the fourth) and
// an instance weight (B:3).
const char* multi_text = "A x:1 y:2\nB y:1 z:0.5\nC x:2 z:1 x:1\nA z\nB:3 x y\nC y:0.5\n";

template <class Data>
void load_multi(Data& d, bool bias, int group_split)
{
    option opt;
    // The default bias stays in place unless it is switched off, and it must be set before reading
    // because the reader takes the options.
    if (!bias)
        opt.bias = 0;
    std::istringstream is(multi_text);
    line_reader r(is);
    read_multi_stream(opt, r, d, 0);
    trainer::finish_data(d, opt);
    if (group_split)
        for (std::size_t i = 0; i < d.size(); ++i)
            d.instances[i].group = static_cast<int>(i % 2);
}

// Expects a bound trainer whose observed counts are ready, and n equal to its number of features.
template <class Trainer>
void check_gradient(Trainer& t, int n)
{
    std::vector<double> x(static_cast<std::size_t>(n)), g(x.size()), g2(x.size());
    // The weights cycle through -0.2, 0, 0.2, -0.1 and 0.1, so neighbouring features differ.
    for (int i = 0; i < n; ++i)
        x[i] = 0.1 * ((i * 7) % 5) - 0.2;
    t.loss_and_gradient(x.data(), g.data(), n);
    for (int i = 0; i < n; ++i) {
        const double h = 1e-6;
        auto xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        double fp = t.loss_and_gradient(xp.data(), g2.data(), n);
        double fm = t.loss_and_gradient(xm.data(), g2.data(), n);
        EXPECT_NEAR(g[i], (fp - fm) / (2 * h), 1e-6) << "feature " << i;
    }
}

template <class Data>
void gradient_case(bool bias, int holdout)
{
    Data d;
    // Groups alternate between 0 and 1 only when something is held out; otherwise they stay as the
    // reader set them.
    load_multi(d, bias, holdout >= 0);
    train::lbfgs_logistic_multi<Data> t;
    t.compute_observed(d, holdout);
    t.bind(d, holdout, false);
    check_gradient(t, d.num_features());
}
}  // namespace

TEST(LbfgsMulti, GradientMatchesFiniteDifferences)
{
    for (bool bias : {true, false})
        for (int holdout : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << "bias " << bias << " holdout " << holdout);
            gradient_case<multi_dense_data>(bias, holdout);
            gradient_case<multi_sparse_data>(bias, holdout);
        }
}

TEST(LbfgsMulti, CandidateGradientAndSingleCandidate)
{
    option opt;
    candidate_data d;
    // Three instances with three, two and one candidates. The true one, marked +, is first in one
    // and second in another, so its position cannot be taken for granted.
    std::istringstream is("@boi\n+ a b:2\n- c\n- a:0.5 c\n@eoi\n@boi\n- b\n+ c:3 a\n@eoi\n@boi\n+ b\n@eoi\n");
    line_reader r(is);
    read_candidate_stream(r, d, opt, 0);
    train::lbfgs_logistic_multi<candidate_data> t;
    t.compute_observed(d, -1);
    t.bind(d, -1, true);
    check_gradient(t, d.num_features());

    // A single candidate has probability 1: no loss, no gradient.
    candidate_data one;
    std::istringstream is1("@boi\n+ a b\n@eoi\n");
    line_reader r1(is1);
    read_candidate_stream(r1, one, opt, 0);
    train::lbfgs_logistic_multi<candidate_data> t1;
    t1.compute_observed(one, -1);
    t1.bind(one, -1, true);
    std::vector<double> x{0.3, -0.7}, g(2);
    EXPECT_NEAR(t1.loss_and_gradient(x.data(), g.data(), 2), 0.0, 1e-15);
    EXPECT_NEAR(g[0], 0.0, 1e-15);
    EXPECT_NEAR(g[1], 0.0, 1e-15);
}

TEST(LbfgsMulti, InstanceWeightsPlayNoPart)
{
    // "B:3 x y" trains like "B x y".
    multi_dense_data a, b;
    option opt;
    std::istringstream ia("A x\nB:3 x y\n"), ib("A x\nB x y\n");
    line_reader ra(ia), rb(ib);
    read_multi_stream(opt, ra, a, 0);
    read_multi_stream(opt, rb, b, 0);
    finish_multi_dense(opt, a);
    finish_multi_dense(opt, b);
    train::lbfgs_logistic_multi<multi_dense_data> ta, tb;
    std::ostringstream oa, ob;
    ta.train(a, oa, -1, false);
    tb.train(b, ob, -1, false);
    // Exact equality is meant: if the weight 3 entered anywhere, the two optimizations would
    // follow different paths.
    EXPECT_EQ(ta.weights(), tb.weights());
    // equal scores for two labels: log 2 per instance
    std::vector<double> zero(static_cast<std::size_t>(a.num_features())), g(zero.size());
    // The trainer is still bound to its data after training, so the objective can be evaluated
    // again. Counting the weight 3 would give 4 * log 2 instead of 2 * log 2.
    EXPECT_NEAR(ta.loss_and_gradient(zero.data(), g.data(), a.num_features()), 2 * std::log(2.0), 1e-12);
}

TEST(LbfgsMulti, TrainsWithHoldoutReport)
{
    multi_dense_data d;
    load_multi(d, true, 1);
    train::lbfgs_logistic_multi<multi_dense_data> t;
    std::ostringstream os;
    t.train(d, os, 1, false);
    const std::string out = os.str();
    EXPECT_EQ(out.rfind("Multi-class logistic regression using L-BFGS\nc1: 0\n", 0), 0u);
    // The start of 3 matches the labels A, B and C: the bias has one feature for each, and these
    // come before the regularized ones.
    EXPECT_NE(out.find("lbfgs.regularization_start: 3\n\n***** Iteration #1 *****\n"), std::string::npos);
    EXPECT_NE(out.find("Accuracy: "), std::string::npos);
    EXPECT_NE(out.find("Macro P, R, F1: "), std::string::npos);
}
