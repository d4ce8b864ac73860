#include "train/averaged_perceptron.h"

#include <gtest/gtest.h>

#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "train/online_fixtures.h"
#include "train/online_scheduler.h"

namespace {

using namespace tavorine;
using W = std::vector<double>;
using ap_binary = train::online_scheduler_binary<binary_data, train::averaged_perceptron_binary<classify::linear_binary<W>>>;
template <class D>
using ap_multi = train::online_scheduler_multi<D, train::averaged_perceptron_multi<classify::linear_multi<W>>>;

using fixtures::expect_weights;

// Three instances worked by hand: all three are wrong in epoch 1, only the
// second in epoch 2; the models are the means of w0 ... w3 and of w0 ... w6.
TEST(AveragedPerceptron, BinaryByHand)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"bias", 1}, {"a", 1}}},
                          {false, {{"bias", 1}, {"b", 1}}},
                          {true, {{"bias", 1}, {"a", 0.5}, {"b", 1}}, 2.0}});
    {
        ap_binary s;
        fixtures::run(s, data, {"sample=cycle", "max_iterations=1"});
        expect_weights(s.weights(), {0.75, 1, 0});
        EXPECT_EQ(s.trainer().loss(), 3);
        EXPECT_DOUBLE_EQ(s.trainer().norm(), 1.25);
        expect_weights(s.trainer().unaveraged(), {2, 2, 1});
    }
    {
        ap_binary s;
        fixtures::run(s, data, {"sample=cycle", "max_iterations=2"});
        expect_weights(s.weights(), {1, 10.0 / 7, 1.0 / 7});
        EXPECT_EQ(s.trainer().loss(), 1);
        EXPECT_DOUBLE_EQ(s.trainer().norm(), std::sqrt(1 + 100.0 / 49 + 1.0 / 49));
        // Training went on from the unaveraged weights of epoch 1.
        expect_weights(s.trainer().unaveraged(), {1, 2, 0});
    }
}

// The model after every epoch is the mean over all weight vectors since the
// start, however many epochs (and finalize calls) came in between.
template <class Scheduler, class Data>
void check_against_average(const Data& data, bool is_candidate)
{
    const auto ref = fixtures::reference_perceptron(fixtures::expand(data), data.num_features(), 4);
    for (int epochs = 1; epochs <= 4; ++epochs) {
        Scheduler s;
        const std::string max = "max_iterations=" + std::to_string(epochs);
        // Holding out a group that does not exist adds an evaluation (and a
        // finalize) after every epoch without removing any instance.
        fixtures::run(s, data, {"sample=cycle", max}, 7, is_candidate);
        SCOPED_TRACE(epochs);
        expect_weights(s.weights(), ref[epochs - 1].w);
        EXPECT_EQ(s.trainer().loss(), ref[epochs - 1].loss);
        EXPECT_NEAR(s.trainer().norm(), ref[epochs - 1].norm, 1e-12);
    }
}

TEST(AveragedPerceptron, BinaryMatchesAverageOverEpochs)
{
    binary_data data;
    fixtures::fill(data, fixtures::binary_rows());
    check_against_average<ap_binary>(data, false);
}

TEST(AveragedPerceptron, MultiDenseMatchesAverageOverEpochs)
{
    multi_dense_data data;
    fixtures::fill(data, fixtures::multi_rows());
    check_against_average<ap_multi<multi_dense_data>>(data, false);
}

TEST(AveragedPerceptron, MultiSparseMatchesAverageOverEpochs)
{
    multi_sparse_data data;
    fixtures::fill(data, fixtures::multi_rows());
    check_against_average<ap_multi<multi_sparse_data>>(data, false);
}

TEST(AveragedPerceptron, CandidateMatchesAverageOverEpochs)
{
    candidate_data data;
    fixtures::fill(data, fixtures::candidate_rows());
    check_against_average<ap_multi<candidate_data>>(data, true);
}

// Zero weights: a negative instance (score 0) is right and changes nothing,
// a positive one is wrong; a wrong instance of weight 0 counts but moves nothing.
TEST(AveragedPerceptron, ZeroScoresAndZeroWeight)
{
    binary_data data;
    fixtures::fill(data, {{false, {{"a", 1}}}, {true, {{"a", 1}}, 0.0}, {true, {{"b", 1}}}});
    ap_binary s;
    fixtures::run(s, data, {"sample=cycle", "max_iterations=1"});
    EXPECT_EQ(s.trainer().loss(), 2);
    expect_weights(s.trainer().unaveraged(), {0, 1});
    // Only w3 holds the update: mean of (0, 0, 0, (0, 1)).
    expect_weights(s.weights(), {0, 0.25});
}

// Ties go to the lowest label: at zero weights label 0 is predicted.
TEST(AveragedPerceptron, MultiTieGoesToLowerLabel)
{
    multi_dense_data data;
    fixtures::fill(data, {{"A", {{"x", 1}}}, {"B", {{"x", 1}}}});
    ap_multi<multi_dense_data> s;
    fixtures::run(s, data, {"sample=cycle", "max_iterations=1"}, -1, false);
    EXPECT_EQ(s.trainer().loss(), 1);
    // Features (x, A) = 0 and (x, B) = 1: the second instance moved B up and A down.
    expect_weights(s.trainer().unaveraged(), {-1, 1});
}

// Two wrong instances in one epoch: (2 x first update + 1 x second) / 3.
TEST(AveragedPerceptron, TwoUpdatesAverage)
{
    binary_data data;
    fixtures::fill(data, {{true, {{"a", 1}}}, {false, {{"a", 1}, {"b", 1}}}});
    ap_binary s;
    fixtures::run(s, data, {"sample=cycle", "max_iterations=1"});
    // first update (1, 0), second (-1, -1)
    expect_weights(s.weights(), {(2 * 1 + -1) / 3.0, (0 + -1) / 3.0});
}

}  // namespace
