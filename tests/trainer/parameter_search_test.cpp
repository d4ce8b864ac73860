/*
 * Checks the helpers of the parameter search: the grid of values tried by default, the choice of
 * the best row, and the rewinding of the random sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trainer/parameter_search.h"

using namespace tavorine::trainer;

TEST(ParameterSearch, DefaultGridFollowsTheNumberOfInstances)
{
    using grid = std::vector<std::string>;
    // Seven powers of ten, ending at the largest one not above the number of instances: 456 ends
    // at 100, and 9 still ends at 1.
    EXPECT_EQ(default_search_grid(456), (grid{"0.0001", "0.001", "0.01", "0.1", "1", "10", "100"}));
    EXPECT_EQ(default_search_grid(1), (grid{"1e-06", "1e-05", "0.0001", "0.001", "0.01", "0.1", "1"}));
    EXPECT_EQ(default_search_grid(9), default_search_grid(1));
    EXPECT_EQ(default_search_grid(10).back(), "10");
    EXPECT_EQ(default_search_grid(1000000).back(), "1e+06");
}

TEST(ParameterSearch, BestIsTheFirstHighestEvaluatedMean)
{
    auto row = [](const char* value, int evaluated, double mean) {
        search_row r;
        r.value = value;
        r.result.evaluated = evaluated;
        r.result.mean_accuracy = mean;
        return r;
    };
    EXPECT_EQ(best_search_row({row("a", 5, 0.5), row("b", 5, 0.7), row("c", 5, 0.7)}), 1);
    // A value without an evaluated fold is no candidate, however its mean reads.
    EXPECT_EQ(best_search_row({row("a", 0, 0.9), row("b", 5, 0.1)}), 1);
    EXPECT_EQ(best_search_row({row("a", 0, 0.0)}), -1);
    EXPECT_EQ(best_search_row({}), -1);
}

TEST(ParameterSearch, RewindGivesTheSequenceAfterTheShuffle)
{
    rewind_random(7);
    const int a = std::rand(), b = std::rand();
    // Replays by hand what rewind_random(7) must amount to: seed 1, then one shuffle of seven
    // items. The next two numbers must then match.
    std::srand(1);
    std::vector<int> items(7);
    tavorine::random_shuffle(items.begin(), items.end());
    EXPECT_EQ(std::rand(), a);
    EXPECT_EQ(std::rand(), b);
}
