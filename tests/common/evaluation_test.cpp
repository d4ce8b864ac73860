/*
 * Checks the accuracy, micro and macro report lines against exact strings: each test tallies a few
 * outcomes, or none, and then writes into a string stream. The expected counts follow from the
 * order of tally's arguments, reference label first and predicted label second.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/evaluation.h"

using namespace tavorine;

// With nothing tallied, each ratio is 0/0 and must print as 0.0000, not as nan.
TEST(Evaluation, EmptyCounters)
{
    std::ostringstream os;
    accuracy().output(os);
    precall pr(2);
    pr.output_micro(os, std::vector<int>{1});
    pr.output_macro(os, std::vector<int>{0, 1});
    EXPECT_EQ(os.str(),
              "Accuracy: 0.0000 (0/0)\n"
              "Micro P, R, F1: 0.0000 (0/0), 0.0000 (0/0), 0.0000\n"
              "Macro P, R, F1: 0.0000, 0.0000, 0.0000\n");
}

TEST(Evaluation, AccuracyAndMicroLines)
{
    accuracy acc;
    for (int i = 0; i < 20; ++i)
        acc.tally(i != 3);
    precall pr(2);
    // match 4, prediction 5, reference 8 on label 1
    for (int i = 0; i < 4; ++i)
        pr.tally(1, 1);
    pr.tally(0, 1);
    for (int i = 0; i < 4; ++i)
        pr.tally(1, 0);
    std::ostringstream os;
    acc.output(os);
    pr.output_micro(os, std::vector<int>{1});
    // A bare 1 here shows that the report's four-decimal format does not stay set on the caller's
    // stream.
    os << 1.0 << '\n';
    EXPECT_EQ(os.str(),
              "Accuracy: 0.9500 (19/20)\n"
              "Micro P, R, F1: 0.8000 (4/5), 0.5000 (4/8), 0.6154\n"
              "1\n");
}

TEST(Evaluation, MacroSkipsLabelsThatNeverOccur)
{
    precall pr(3);
    pr.tally(0, 0);
    pr.tally(0, 1);  // label 1 predicted but never a reference: P = R = 0
    std::ostringstream os;
    // The sums are divided by the two labels that occur, not by three: P = (1 + 0) / 2 and R =
    // (0.5 + 0) / 2.
    pr.output_macro(os, std::vector<int>{0, 1, 2});
    // label 0: P = 1, R = 0.5, F1 = 2/3; label 1: 0, 0, 0; label 2 skipped
    EXPECT_EQ(os.str(), "Macro P, R, F1: 0.5000, 0.2500, 0.3333\n");

    std::ostringstream none;
    pr.output_micro(none, std::vector<int>{});
    EXPECT_EQ(none.str(), "Micro P, R, F1: 0.0000 (0/0), 0.0000 (0/0), 0.0000\n");
}
