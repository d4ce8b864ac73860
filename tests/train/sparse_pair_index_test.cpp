#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "train/sparse_pair_index.h"

using namespace tavorine;

namespace {

// Features registered in the order pairs were met, not by attribute or label.
struct registered_pairs {
    int num_attributes = 4;
    std::vector<std::pair<int, int>> by_feature;  // (attribute, label) of feature f
    int num_features() const { return static_cast<int>(by_feature.size()); }
    std::pair<int, int> backward(int f) const { return by_feature[f]; }
};

}  // namespace

// Each attribute's pairs in label order; an attribute without features
// (1 and 3 here, the last one too) has an empty range.
TEST(SparsePairIndex, PairsOfEveryAttributeInLabelOrder)
{
    registered_pairs gen;
    gen.by_feature = {{2, 5}, {0, 3}, {2, 1}, {0, 0}, {2, 4}, {0, 7}};
    train::sparse_pair_index index;
    index.build(gen);

    ASSERT_EQ(index.size(), 6u);
    const std::vector<int> offsets(index.offsets(), index.offsets() + 5);
    EXPECT_EQ(offsets, (std::vector<int>{0, 3, 3, 6, 6}));
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t k = 0; k < index.size(); ++k)
        pairs.emplace_back(index.pairs()[k].label, index.pairs()[k].feature);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 3}, {3, 1}, {7, 5}, {1, 2}, {4, 4}, {5, 0}}));
}

TEST(SparsePairIndex, NoFeatures)
{
    registered_pairs gen;
    train::sparse_pair_index index;
    index.build(gen);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(std::vector<int>(index.offsets(), index.offsets() + 5), std::vector<int>(5, 0));
}
