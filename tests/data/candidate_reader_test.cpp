/*
 * Reads blocks of candidate lines from text and checks the instances, the declared leading
 * features and the error messages. An instance's truth is an index into its candidates, while
 * feature identifiers are looked up in the data set's dictionary. error_of can read into an
 * existing data set, which reaches errors that depend on earlier input.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/candidate_reader.h"
#include "trainer/option.h"

using namespace tavorine;
using tavorine::trainer::option;

namespace {
void read(candidate_data& d, const option& opt, const std::string& text, int group = 0)
{
    std::istringstream is(text);
    line_reader r(is);
    read_candidate_stream(r, d, opt, group);
}

std::string error_of(const std::string& text, candidate_data* pre = nullptr)
{
    option opt;
    candidate_data d;
    try {
        read(pre ? *pre : d, opt, text);
    } catch (const invalid_data& e) {
        return e.what();
    }
    return "(no error)";
}
}  // namespace

TEST(CandidateReader, BlocksWeightsAndTruth)
{
    option opt;
    candidate_data d;
    // The second block's candidates are "-", "+A", "+B" and "- late", at positions 0 to 3. Text
    // after the sign is not kept as a label, and a bare "-" gives a candidate without features.
    read(d, opt, "@boi\n+ w_the pos_DT\n- w_the pos_NN:0.5\n@eoi\n@boi:0.5\n-\n+A a\n+B b\n@eoi\n- late\n@eoi", 3);
    ASSERT_EQ(d.size(), 2u);
    const auto& i0 = d.instances[0];
    EXPECT_EQ(i0.weight, 1.0);
    EXPECT_EQ(i0.group, 3);
    EXPECT_EQ(i0.truth, 0);
    ASSERT_EQ(i0.candidates.size(), 2u);
    EXPECT_EQ(i0.candidates[1][1].second, 0.5);
    EXPECT_EQ(d.features.to_item(i0.candidates[1][1].first), "pos_NN");
    const auto& i1 = d.instances[1];
    EXPECT_EQ(i1.weight, 0.5);
    EXPECT_EQ(i1.truth, 2);  // the later '+' wins
    EXPECT_EQ(i1.candidates.size(), 4u);  // a line after @eoi joins the block just closed
    EXPECT_TRUE(i1.candidates[0].empty());
    EXPECT_EQ(d.regularization_start, 0);
    EXPECT_EQ(d.labels.size(), 0);
}

TEST(CandidateReader, UnregularizeDeclaresLeadingFeatures)
{
    option opt;
    candidate_data d;
    // The names a, b and c take 0 to 2, the repeated b adding nothing, so regularization starts at
    // 3, where d lands.
    read(d, opt, "@unregularize a b\n@unregularize b c\n@boi\n+ c d\n@eoi");
    EXPECT_EQ(d.regularization_start, 3);
    EXPECT_EQ(d.features.to_item(3), "d");

    candidate_data e;
    // An empty name counts here: the two spaces put one between a and b, making three.
    read(e, opt, "@unregularize a  b\n");
    EXPECT_EQ(e.regularization_start, 3);
    EXPECT_EQ(e.features.to_item(1), "");
}

TEST(CandidateReader, BoiThatDoesNotSplitToBoiIsIgnored)
{
    option opt;
    candidate_data d;
    // Split at ":", the name is the whole "@boi 0.5", not "@boi", so the line opens nothing and "-
    // b" joins the open instance.
    read(d, opt, "@boi\n+ a\n@boi 0.5\n- b\n@eoi");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.instances[0].candidates.size(), 2u);
}

TEST(CandidateReader, Errors)
{
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"@boi\n@eoi", "No true candidate exists in the current instance: lines 2: @eoi"},
        {"@eoi", "Declarative @eoi found before a declarative @boi: lines 1: @eoi"},
        {"@boi\n+ a\n@eoi\n@unregularize x", "Declarative @unregularize must precede an instance: lines 4: @unregularize x"},
        {"@boi\n+ a\n@eoi \n", "a class label must begins with '+' or '-': lines 3: @eoi "},
        {"@boi\n x\n", "an empty label found: lines 2:  x"},
        {"+ a\n@boi", "A candidate line found before a declarative @boi: lines 1: + a"},
        // an instance without a true candidate is caught when the next one opens, or at the end
        {"@boi\n- a\n@boi\n+ b\n@eoi", "No true candidate exists in the current instance: lines 3: @boi"},
        {"@boi\n+ a\n@eoi\n@boi\n- b\n\n", "No true candidate exists in the current instance: lines 6"},
        {"@unregularize\n@boi\n+ a\n@unregularize y", "Declarative @unregularize must precede an instance: lines 4: @unregularize y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.expected) << c.text;

    candidate_data first;
    option opt;
    read(first, opt, "@boi\n+ a\n@eoi\n");
    EXPECT_EQ(error_of("@unregularize x", &first),
              "Declarative @unregularize must precede an instance: lines 1: @unregularize x");
}
