#include "common/random_shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Same rand sequence, same permutation as the standard library's shuffle,
// for every size, empty and single-element ranges included.
TEST(RandomShuffle, MatchesStandardShuffle)
{
    for (int n : {0, 1, 2, 3, 10, 1000}) {
        std::vector<int> mine(static_cast<std::size_t>(n)), theirs;
        std::iota(mine.begin(), mine.end(), 0);
        theirs = mine;
        std::srand(1);
        tavorine::random_shuffle(mine.begin(), mine.end());
        const int next_mine = std::rand();
        std::srand(1);
        std::random_shuffle(theirs.begin(), theirs.end());
        const int next_theirs = std::rand();
        EXPECT_EQ(mine, theirs) << n;
        // Both drew the same number of values.
        EXPECT_EQ(next_mine, next_theirs) << n;
    }
}
#pragma GCC diagnostic pop

// Positions beyond RAND_MAX stay reachable: a wider range combines two values.
TEST(RandomShuffle, WideRangeCombinesValues)
{
    const unsigned long long base = static_cast<unsigned long long>(RAND_MAX) + 1;
    const unsigned long long range = base * 3 + 5;
    std::srand(1);
    const unsigned long long r1 = static_cast<unsigned long long>(std::rand());
    const unsigned long long r2 = static_cast<unsigned long long>(std::rand());
    std::srand(1);
    EXPECT_EQ(tavorine::random_below(range), (r1 * base + r2) % range);
    // Up to RAND_MAX + 1 one value is taken as it is.
    std::srand(1);
    EXPECT_EQ(tavorine::random_below(base), r1);
    EXPECT_EQ(tavorine::random_below(7), r2 % 7);
}

}  // namespace
