#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "train/sparse_pair_index.h"

using namespace tavorine;

namespace {

// Features registered in the order pairs were met, not by attribute or label.
struct registered_pairs {
    int num_attributes = 5;
    int num_labels = 8;
    std::vector<std::pair<int, int>> by_feature;  // (attribute, label) of feature f
    int num_features() const { return static_cast<int>(by_feature.size()); }
    std::pair<int, int> backward(int f) const { return by_feature[f]; }
};

std::vector<std::pair<int, int>> slots(const train::sparse_pair_index& index)
{
    std::vector<std::pair<int, int>> v;
    for (std::size_t k = 0; k < index.size(); ++k)
        v.emplace_back(index.pairs()[k].label, index.pairs()[k].feature);
    return v;
}

}  // namespace

// Attribute 0 (3 of 8 labels) and 2 (1 label) have short runs in label order;
// attribute 3 (4 of 8, half) has a full run with -1 for its missing labels;
// attributes 1 and 4 have no features and empty runs.
TEST(SparsePairIndex, ShortRunsInLabelOrderAndFullRunsByLabel)
{
    registered_pairs gen;
    gen.by_feature = {{3, 5}, {0, 3}, {2, 1}, {0, 0}, {3, 1}, {0, 7}, {3, 0}, {3, 6}};
    train::sparse_pair_index index;
    index.build(gen);

    ASSERT_EQ(index.size(), 12u);
    const std::vector<std::size_t> offsets(index.offsets(), index.offsets() + 6);
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 3, 3, 4, 12, 12}));
    EXPECT_EQ(slots(index), (std::vector<std::pair<int, int>>{
                                {0, 3}, {3, 1}, {7, 5}, {1, 2},
                                {0, 6}, {1, 4}, {2, -1}, {3, -1}, {4, -1}, {5, 0}, {6, 7}, {7, -1}}));
    const std::vector<bool> full{index.full(0), index.full(1), index.full(2), index.full(3), index.full(4)};
    EXPECT_EQ(full, (std::vector<bool>{false, false, false, true, false}));
}

// With one label every attribute that has its pair has a full run.
TEST(SparsePairIndex, OneLabel)
{
    registered_pairs gen;
    gen.num_attributes = 3;
    gen.num_labels = 1;
    gen.by_feature = {{2, 0}, {0, 0}};
    train::sparse_pair_index index;
    index.build(gen);
    EXPECT_EQ(slots(index), (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
    EXPECT_TRUE(index.full(0));
    EXPECT_FALSE(index.full(1));
    EXPECT_TRUE(index.full(2));
}

TEST(SparsePairIndex, NoFeatures)
{
    registered_pairs gen;
    train::sparse_pair_index index;
    index.build(gen);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(std::vector<std::size_t>(index.offsets(), index.offsets() + 6), std::vector<std::size_t>(6, 0));
}
