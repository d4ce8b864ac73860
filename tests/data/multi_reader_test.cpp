/*
 * Feeds short texts to read_multi_stream and checks how labels, attributes and weights are
 * numbered and stored, then how features are laid out. Reading only collects instances; feature
 * numbers exist after finish_multi_dense or finish_multi_sparse, so those tests call read first
 * and finish second. The dense layout numbers every attribute and label pair, the sparse one the
 * bias pairs and the pairs that occur.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/multi_reader.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

namespace {
template <class Data>
void read(Data& d, const option& opt, const std::string& text, int group = 0)
{
    std::istringstream is(text);
    line_reader r(is);
    read_multi_stream(opt, r, d, group);
}

// Cuts the value to three characters: 3.0 prints as "3.000000" and becomes "z=3.0".
template <class Data>
std::vector<std::string> names(const Data& d, const multi_instance& inst)
{
    std::vector<std::string> out;
    for (const auto& e : inst)
        out.push_back(std::string(d.attributes.to_item(e.first)) + "=" + std::to_string(e.second).substr(0, 3));
    return out;
}
}  // namespace

TEST(MultiReader, IdentifiersLabelsAndWeights)
{
    option opt;
    multi_dense_data d;
    // Six lines give five instances, as the '#' line is skipped. "a:2" sets weight 2, while "c:"
    // with nothing after the colon gives weight 0.
    read(d, opt, "a x\nb y\n# c\na:2 z:3 z:4\n-1 x\nc: x", 2);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d.labels.to_item(0), "a");
    EXPECT_EQ(d.labels.to_item(1), "b");
    EXPECT_EQ(d.labels.to_item(2), "-1");
    EXPECT_EQ(d.attributes.to_item(0), "__BIAS__");
    EXPECT_EQ(d.attributes.to_item(3), "z");
    EXPECT_EQ(d.instances[2].label, 0);
    EXPECT_EQ(d.instances[2].weight, 2.0);
    EXPECT_EQ(d.instances[4].weight, 0.0);
    EXPECT_EQ(d.instances[0].group, 2);
    // A repeated attribute stays as two entries, and the bias comes last although its number is 0.
    EXPECT_EQ(names(d, d.instances[2]), (std::vector<std::string>{"z=3.0", "z=4.0", "__BIAS__=1.0"}));

    opt.bias = 0;
    multi_dense_data nb;
    read(nb, opt, "a x\nb y\na z");
    EXPECT_EQ(nb.attributes.to_item(0), "x");
    EXPECT_EQ(nb.attributes.size(), 3);
}

TEST(MultiReader, Errors)
{
    option opt;
    multi_dense_data d;
    try {
        read(d, opt, "a x\n b");
        FAIL();
    } catch (const invalid_data& e) {
        EXPECT_STREQ(e.what(), "an empty label found: lines 2:  b");
    }
}

TEST(MultiReader, FilterSkipsAttributesNotLabels)
{
    option opt;
    opt.bias = 0;
    opt.filter = std::regex("^w");
    opt.filter_string = "^w";
    multi_dense_data d;
    // The first "cold" is a label and escapes the filter; the second is dropped as an attribute,
    // which leaves "wind" alone.
    read(d, opt, "cold wind cold");
    EXPECT_EQ(d.labels.to_item(0), "cold");
    EXPECT_EQ(d.attributes.size(), 1);
}

TEST(MultiReader, DenseFinish)
{
    option opt;
    opt.negative_labels = {"O", "nothere"};
    multi_dense_data d;
    read(d, opt, "O x\nPER y\nLOC x");
    finish_multi_dense(opt, d);
    EXPECT_EQ(d.generator.num_labels, 3);
    EXPECT_EQ(d.generator.num_attributes, 3);
    // Three attributes (bias, x, y) times three labels. The pair (a, l) gets a * 3 + l, so (2, 1)
    // is 7, and the bias takes 0 to 2, ahead of regularization_start.
    EXPECT_EQ(d.num_features(), 9);
    EXPECT_EQ(d.regularization_start, 3);
    // "O" is label 0 and is left out; the unknown name "nothere" has no effect.
    EXPECT_EQ(d.positive_labels, (std::vector<int>{1, 2}));
    EXPECT_EQ(d.generator.forward(2, 1), 7);
    EXPECT_EQ(d.generator.backward(7), std::make_pair(2, 1));
}

TEST(MultiReader, SparseFinishRegistersBiasFirstThenPairsInOrder)
{
    option opt;
    multi_sparse_data d;
    read(d, opt, "p x y\nq x\nr y y");
    finish_multi_sparse(opt, d);
    // bias pairs (0,0) (0,1) (0,2), then (x,p) (y,p) (x,q) (y,r)
    EXPECT_EQ(d.regularization_start, 3);
    // Three bias pairs plus four seen pairs; the second y on the last line adds no feature.
    EXPECT_EQ(d.num_features(), 7);
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(d.generator.forward(0, l), l);
    EXPECT_EQ(d.generator.forward(1, 0), 3);
    EXPECT_EQ(d.generator.forward(2, 0), 4);
    EXPECT_EQ(d.generator.forward(1, 1), 5);
    EXPECT_EQ(d.generator.forward(2, 2), 6);
    // x never occurs with label r, so the pair has no feature.
    EXPECT_EQ(d.generator.forward(1, 2), -1);

    opt.bias = 0;
    multi_sparse_data nb;
    read(nb, opt, "a four seven\nb four");
    finish_multi_sparse(opt, nb);
    EXPECT_EQ(nb.regularization_start, 0);
    // The pairs are four-a, seven-a and four-b; seven never occurs with b.
    EXPECT_EQ(nb.num_features(), 3);
    EXPECT_EQ(nb.generator.forward(1, 1), -1);

    multi_sparse_data empty;
    finish_multi_sparse(opt, empty);
    EXPECT_EQ(empty.num_features(), 0);
    EXPECT_EQ(empty.regularization_start, 0);
}
