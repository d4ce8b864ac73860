#include "train/pegasos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "train/online_fixtures.h"
#include "train/online_scheduler.h"

namespace {

using namespace tavorine;
using W = std::vector<double>;
using peg_logistic = train::online_scheduler_binary<binary_data, train::pegasos_binary<classify::linear_binary_logistic<W>>>;
using peg_hinge = train::online_scheduler_binary<binary_data, train::pegasos_binary<classify::linear_binary_hinge<W>>>;
template <class D>
using peg_multi = train::online_scheduler_multi<D, train::pegasos_multi<classify::linear_multi_logistic<W>>>;

using fixtures::expect_weights;

// After one and after two epochs, weights, loss and norm against the
// reference that decays and projects the actual weights directly.
template <class Scheduler, class Data>
void check_epochs(const Data& data, double c, double eta, bool hinge, bool is_candidate = false)
{
    const auto ref = fixtures::reference_pegasos(fixtures::expand(data), data.num_features(), 2, c, eta, hinge);
    for (int epochs = 1; epochs <= 2; ++epochs) {
        SCOPED_TRACE(epochs);
        Scheduler s;
        fixtures::run(s, data,
                      {"sample=cycle", "max_iterations=" + std::to_string(epochs), "c=" + std::to_string(c),
                       "eta=" + std::to_string(eta)},
                      -1, is_candidate);
        expect_weights(s.weights(), ref[epochs - 1].w);
        EXPECT_NEAR(s.trainer().loss(), ref[epochs - 1].loss, 1e-12);
        EXPECT_NEAR(s.trainer().norm(), ref[epochs - 1].norm, 1e-12);
        EXPECT_EQ(s.trainer().updates(), epochs * static_cast<int>(data.size()));
    }
}

struct setting {
    double c, eta;
};
// Small c: no projection; large c: the ball binds; c = 10 with n = 4: lambda * eta0 >= 1.
const setting settings[] = {{0.1, 0.1}, {1, 0.1}, {3, 0.5}, {10, 0.25}};

TEST(Pegasos, BinaryLogisticEpochs)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    for (const setting& p : settings) {
        SCOPED_TRACE(p.c);
        check_epochs<peg_logistic>(data, p.c, p.eta, false);
    }
}

TEST(Pegasos, BinaryHingeEpochs)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    for (const setting& p : settings) {
        SCOPED_TRACE(p.c);
        check_epochs<peg_hinge>(data, p.c, p.eta, true);
    }
}

TEST(Pegasos, MultiEpochs)
{
    const fixtures::multi_data_sets sets;
    for (const setting& p : settings) {
        SCOPED_TRACE(p.c);
        check_epochs<peg_multi<multi_dense_data>>(sets.dense, p.c, p.eta, false);
        check_epochs<peg_multi<multi_sparse_data>>(sets.sparse, p.c, p.eta, false);
        check_epochs<peg_multi<candidate_data>>(sets.candidates, p.c, p.eta, false, true);
    }
}

// By hand, c = 1 and n = 2 give lambda = 1, t0 = 2 with eta = 0.5. Update 1:
// scale 0.5, stored weight 2, actual 1. Update 2 meets y * s = 1 exactly: no
// change, but the update counts and the scale shrinks by 1 - 1/3.
TEST(Pegasos, HingeMarginExactlyOne)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"bias", 2}}}, {true, {{"bias", 1}}}});
    peg_hinge s;
    fixtures::run(s, data, {"sample=cycle", "max_iterations=1", "eta=0.5"});
    expect_weights(s.weights(), {2.0 / 3});
    EXPECT_DOUBLE_EQ(s.trainer().eta(), 1.0 / 3);
    EXPECT_EQ(s.trainer().updates(), 2);
    // c * |w|^2 + hinge losses 1 and 0
    EXPECT_DOUBLE_EQ(s.trainer().loss(), 4.0 / 9 + 1);
}

// c = 10, n = 2: lambda = 10 and the first decay 1 - 10 * 0.1 is 0, so the
// weights are reset and the step is taken with rate 1: w = 0.5 x for a
// positive logistic instance at score 0, then projected onto |w| = 1/sqrt(10).
TEST(Pegasos, NonPositiveDecayResets)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}, {"b", 1}}}, {false, {{"b", 1}}}});
    using trainer = train::pegasos_binary<classify::linear_binary_logistic<W>>;
    trainer t;
    t.params().set("c", "10");
    t.params().set("n", "2");
    t.initialize(2);
    t.start();
    t.update(data.instances[0]);
    t.finalize();
    const double r = 1 / std::sqrt(10.0);
    expect_weights(t.weights(), {r / std::sqrt(2.0), r / std::sqrt(2.0)});
    EXPECT_DOUBLE_EQ(t.eta(), 0.1);
    // And through the scheduler, epochs one and two.
    check_epochs<peg_logistic>(data, 10, 0.1, false);
}

// The schedule of the first steps: with c = 1, n = 1000, eta = 0.1 the first
// rate is eta0 and after 5000 updates it has halved.
TEST(Pegasos, LearningRateSchedule)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}}}});
    using trainer = train::pegasos_binary<classify::linear_binary_logistic<W>>;
    trainer t;
    t.params().set("n", "1000");
    t.initialize(1);
    t.start();
    EXPECT_DOUBLE_EQ(t.lambda(), 2e-3);
    t.update(data.instances[0]);
    EXPECT_DOUBLE_EQ(t.eta(), 0.1);
    for (int i = 1; i < 5001; ++i)
        t.update(data.instances[0]);
    EXPECT_DOUBLE_EQ(t.eta(), 0.05);
    // The norm never leaves the ball of radius 1/sqrt(lambda).
    t.end_epoch();
    EXPECT_LE(t.norm(), 1 / std::sqrt(t.lambda()) * (1 + 1e-12));
}

// An update touches the instance's features only: the other stored weights
// keep their values while the scale carries the decay.
TEST(Pegasos, UpdateLeavesOtherStoredWeights)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}}}, {true, {{"b", 1}}}});
    using trainer = train::pegasos_binary<classify::linear_binary_logistic<W>>;
    trainer t;
    t.params().set("n", "2");
    t.initialize(2);
    t.start();
    t.update(data.instances[0]);
    const double stored_a = t.weights()[0];
    t.update(data.instances[1]);
    EXPECT_EQ(t.weights()[0], stored_a);
    EXPECT_LT(t.scale(), 1);
    t.finalize();
    EXPECT_EQ(t.scale(), 1);
    EXPECT_LT(t.weights()[0], stored_a);
}

}  // namespace
