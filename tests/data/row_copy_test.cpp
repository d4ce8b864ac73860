#include "data/row_copy.h"

#include <gtest/gtest.h>

#include "data/sparse_rows.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using tavorine::row_copy;

namespace {

using sparse_rows::element;
using sparse_rows::random_rows;
using sparse_rows::rows_type;

// Every row holds exactly its elements' columns and value bits, in order,
// through the view and through its element ranges; each row was handed back
// once, in order, after it was copied.
void expect_same_rows(const rows_type& rows, std::size_t columns)
{
    row_copy copy;
    std::vector<std::size_t> copied;
    copy.build(rows.size(), columns, [&](std::size_t r) { return rows[r]; },
               [&](std::size_t r) { copied.push_back(r); });
    ASSERT_EQ(copy.rows(), rows.size());
    ASSERT_EQ(copied.size(), rows.size());
    std::size_t total = 0;
    copy.visit([&](const auto& view) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(copied[r], r);
            ASSERT_EQ(copy.row_size(r), rows[r].size()) << r;
            ASSERT_EQ(view.row(r).size(), rows[r].size()) << r;
            total += rows[r].size();
            std::size_t i = 0;
            for (std::size_t k = view.begin(r); k != view.end(r); ++k, ++i) {
                const double v = view.value(k);
                EXPECT_EQ(view.column(k), static_cast<std::size_t>(rows[r][i].first)) << r << " " << i;
                EXPECT_EQ(std::memcmp(&v, &rows[r][i].second, sizeof v), 0) << r << " " << i;
            }
            i = 0;
            for (const auto& e : view.row(r)) {
                EXPECT_EQ(e.first, static_cast<std::size_t>(rows[r][i].first));
                EXPECT_EQ(std::memcmp(&e.second, &rows[r][i].second, sizeof e.second), 0);
                ++i;
            }
        }
    });
    EXPECT_EQ(copy.size(), total);
}

}  // namespace

TEST(RowCopy, RowsInOrderForEveryLayout)
{
    struct layout {
        std::size_t rows;
        int columns, max_length, distinct;
        int column_bytes, code_bytes;
    } cases[] = {
        {1, 1, 3, 2, 2, 1},
        {97, 13, 9, 5, 2, 1},
        {500, 40, 12, 300, 2, 2},
        {3000, 17, 60, 1000000, 2, 8},
        {200, 65536, 30, 7, 2, 1},
        {200, 65537, 30, 7, 4, 1},
        {6000, 200000, 40, 1000000, 4, 8},
    };
    for (const layout& l : cases) {
        rows_type rows = random_rows(l.rows, l.columns, l.max_length, l.distinct);
        // The last column, so that the widest column number occurs.
        rows.back().push_back({l.columns - 1, 1.0});
        row_copy copy;
        copy.build(rows.size(), static_cast<std::size_t>(l.columns), [&](std::size_t r) { return rows[r]; },
                   [](std::size_t) {});
        EXPECT_EQ(copy.column_bytes(), l.column_bytes) << l.rows << " " << l.columns;
        EXPECT_EQ(copy.code_bytes(), l.code_bytes) << l.rows << " " << l.distinct;
        expect_same_rows(rows, static_cast<std::size_t>(l.columns));
    }
}

// Values are told apart by their bits: both zeros, a NaN, the infinities and
// values one unit in the last place apart each decode to themselves.
TEST(RowCopy, ValuesDecodeToTheirExactBits)
{
    expect_same_rows(sparse_rows::rows_of_special_values(), 3);
}

TEST(RowCopy, EmptyRows)
{
    expect_same_rows({}, 0);
    expect_same_rows(rows_type(5), 3);
    expect_same_rows({{}, {{2, 3.0}}, {}}, 3);
}

// A row may be freed as soon as it is handed back: the copy reads it no more.
TEST(RowCopy, RowsFreedAsCopied)
{
    rows_type rows = random_rows(400, 50, 20, 9);
    const rows_type kept = rows;
    row_copy copy;
    copy.build(rows.size(), 50, [&](std::size_t r) -> const auto& { return rows[r]; },
               [&](std::size_t r) { std::vector<element>().swap(rows[r]); });
    copy.visit([&](const auto& view) {
        for (std::size_t r = 0; r < kept.size(); ++r) {
            ASSERT_EQ(view.row(r).size(), kept[r].size());
            std::size_t i = 0;
            for (const auto& e : view.row(r)) {
                EXPECT_EQ(e.first, static_cast<std::size_t>(kept[r][i].first));
                EXPECT_EQ(e.second, kept[r][i].second);
                ++i;
            }
        }
    });
}
