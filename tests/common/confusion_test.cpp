#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/confusion.h"

using tavorine::confusion_matrix;
using tavorine::precall;

// A reference that appears late grows the matrix; the counts so far stay.
TEST(ConfusionMatrix, GrowingKeepsTheCounts)
{
    confusion_matrix m(2);
    m.tally(0, 1);
    m.tally(1, 1);
    m.tally(1, 1);
    m.resize(3);
    m.tally(2, 0);
    m.resize(1);  // never shrinks
    EXPECT_EQ(m.size(), 3);
    const int expected[3][3] = {{0, 1, 0}, {0, 2, 0}, {1, 0, 0}};
    for (int r = 0; r < 3; ++r)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(m.count(r, p), expected[r][p]) << r << "," << p;
}

// Rows and columns follow the order of the list, not the identifiers; a label
// never predicted and never a reference shows zeros, not a division by zero.
TEST(ConfusionMatrix, ReportInTheOrderGiven)
{
    precall pr(3);
    confusion_matrix m(3);
    const std::pair<int, int> pairs[] = {{1, 1}, {1, 0}, {0, 0}, {1, 1}};
    for (auto [r, p] : pairs) {
        pr.tally(r, p);
        m.tally(r, p);
    }
    std::ostringstream os;
    tavorine::output_per_label(os, pr, m, {1, 0, 2}, std::array<std::string_view, 3>{"one", "zero", "two"});
    os << 0.5 << '\n';
    EXPECT_EQ(os.str(),
              "Per-label P, R, F1, support:\n"
              "one: 1.0000 (2/2), 0.6667 (2/3), 0.8000, 3\n"
              "zero: 0.5000 (1/2), 1.0000 (1/1), 0.6667, 1\n"
              "two: 0.0000 (0/0), 0.0000 (0/0), 0.0000, 0\n"
              "Confusion matrix (rows: reference, columns: prediction):\n"
              "\tone\tzero\ttwo\n"
              "one\t2\t1\t0\n"
              "zero\t0\t1\t0\n"
              "two\t0\t0\t0\n"
              "0.5\n");
}
