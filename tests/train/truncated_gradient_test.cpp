#include "train/truncated_gradient.h"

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
using tg_logistic =
    train::online_scheduler_binary<binary_data, train::truncated_gradient_binary<classify::linear_binary_logistic<W>>>;
using tg_hinge =
    train::online_scheduler_binary<binary_data, train::truncated_gradient_binary<classify::linear_binary_hinge<W>>>;
template <class D>
using tg_multi = train::online_scheduler_multi<D, train::truncated_gradient_multi<classify::linear_multi_logistic<W>>>;

using fixtures::expect_weights;

struct setting {
    double c, eta;
    int period;
};
// Light and heavy penalties; periods that divide the updates and that leave a
// remainder for finish.
const setting settings[] = {{0.1, 0.1, 1}, {1, 0.5, 1}, {2, 1, 3}, {0.5, 0.3, 10}};

// After one and two epochs, against the reference that penalises every
// weight at once whenever a period completes.
template <class Scheduler, class Data>
void check_epochs(const Data& data, const setting& p, bool hinge, bool is_candidate = false)
{
    const auto ref =
        fixtures::reference_truncated(fixtures::expand(data), data.num_features(), 2, p.c, p.eta, p.period, hinge);
    for (int epochs = 1; epochs <= 2; ++epochs) {
        SCOPED_TRACE(epochs);
        const auto full = fixtures::reference_truncated(fixtures::expand(data), data.num_features(), epochs, p.c,
                                                        p.eta, p.period, hinge);
        Scheduler s;
        fixtures::run(s, data,
                      {"sample=cycle", "max_iterations=" + std::to_string(epochs), "c=" + std::to_string(p.c),
                       "eta=" + std::to_string(p.eta), "truncate_period=" + std::to_string(p.period)},
                      -1, is_candidate);
        // The model holds the remainder penalty that finish adds.
        expect_weights(s.weights(), full.back().w);
        EXPECT_NEAR(s.trainer().loss(), ref[epochs - 1].loss, 1e-12);
        EXPECT_NEAR(s.trainer().norm1(), ref[epochs - 1].norm1, 1e-12);
        EXPECT_NEAR(s.trainer().norm2(), ref[epochs - 1].norm, 1e-12);
        int active = 0;
        for (double v : ref[epochs - 1].w)
            active += v != 0;
        EXPECT_EQ(s.trainer().active(), active);
    }
}

TEST(TruncatedGradient, BinaryEpochs)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    for (const setting& p : settings) {
        SCOPED_TRACE(p.c);
        check_epochs<tg_logistic>(data, p, false);
        check_epochs<tg_hinge>(data, p, true);
    }
}

TEST(TruncatedGradient, MultiEpochs)
{
    const fixtures::multi_data_sets sets;
    for (const setting& p : settings) {
        SCOPED_TRACE(p.c);
        check_epochs<tg_multi<multi_dense_data>>(sets.dense, p, false);
        check_epochs<tg_multi<multi_sparse_data>>(sets.sparse, p, false);
        check_epochs<tg_multi<candidate_data>>(sets.candidates, p, false, true);
    }
}

// By hand, c = 0.5 over n = 2 instances: lambda = 0.25, t0 = 40 with eta 0.1.
// Update 1 (positive, a = 0.06, hinge) moves a by eta1 * 0.06; the penalty
// lambda * eta per update then exceeds it, and the weight stops at 0.
TEST(TruncatedGradient, ClipAtZero)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 0.06}, {"b", 1}}}, {true, {{"b", 1}}}});
    tg_hinge s;
    fixtures::run(s, data, {"sample=cycle", "max_iterations=1", "c=0.5"});
    const double eta1 = 1 / (41 * 0.25);
    const double after_update = eta1 * 0.06;  // 0.00585...
    const double pending = 0.25 * eta1 + 0.25 * (1 / (42 * 0.25));  // 0.0488...
    ASSERT_LT(after_update, pending);
    EXPECT_EQ(s.weights()[0], 0.0);
    EXPECT_FALSE(std::signbit(s.weights()[0]));
    EXPECT_EQ(s.trainer().active(), 1);
}

// A weight no instance uses after its last update still receives all the
// pending penalty at the end of the epoch; the report counts one update less.
TEST(TruncatedGradient, PendingPenaltyAtEpochEnd)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}}}, {true, {{"b", 1}}}, {true, {{"b", 1}}}});
    using trainer = train::truncated_gradient_binary<classify::linear_binary_logistic<W>>;
    trainer t;
    t.params().set("n", "3");
    t.params().set("c", "0.03");
    t.initialize(2);
    t.start();
    for (const auto& inst : data)
        t.update(inst);
    const double a_before = t.weights()[0];
    t.end_epoch();
    EXPECT_NEAR(a_before - t.weights()[0], t.penalty(), 1e-15);
    std::ostringstream os;
    t.report(os);
    EXPECT_NE(os.str().find("Total number of feature updates: 2\n"), std::string::npos);
}

// With truncate_period = 10 the penalty of 25 updates arrives in two blocks of
// ten, and finish adds the remaining five at the final rate.
TEST(TruncatedGradient, PeriodBlocksAndFinishRemainder)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}}}});
    using trainer = train::truncated_gradient_binary<classify::linear_binary_logistic<W>>;
    trainer t;
    t.params().set("truncate_period", "10");
    t.initialize(1);
    t.start();
    const double lambda = 1, t0 = 10;
    double q = 0;
    for (int k = 1; k <= 25; ++k) {
        t.update(data.instances[0]);
        if (k % 10 == 0)
            q += 10 * lambda * (1 / ((k + t0) * lambda));
        EXPECT_DOUBLE_EQ(t.penalty(), q) << k;
    }
    t.finish();
    q += 5 * lambda * (1 / ((25 + t0) * lambda));
    EXPECT_DOUBLE_EQ(t.penalty(), q);
    // finish runs also when no epoch ran: nothing is added.
    trainer none;
    none.initialize(1);
    none.start();
    none.finish();
    EXPECT_EQ(none.penalty(), 0);
}

}  // namespace
