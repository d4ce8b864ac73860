#include "data/column_copy.h"

#include <gtest/gtest.h>

#include "data/sparse_rows.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using tavorine::column_copy;

namespace {

using sparse_rows::element;
using sparse_rows::random_rows;
using sparse_rows::rows_type;

struct entry {
    std::size_t row;
    double value;
};

// The columns as a loop over the rows sees them.
std::vector<std::vector<entry>> reference_columns(const rows_type& rows, std::size_t columns)
{
    std::vector<std::vector<entry>> out(columns);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const element& e : rows[r])
            out[static_cast<std::size_t>(e.first)].push_back({r, e.second});
    return out;
}

// Every column holds exactly the reference's rows and value bits, in order,
// through both the generic and the typed access.
void expect_same_columns(const rows_type& rows, std::size_t columns)
{
    column_copy copy;
    copy.build(rows.size(), columns, [&](std::size_t r) { return rows[r]; });
    const auto ref = reference_columns(rows, columns);
    ASSERT_EQ(copy.columns(), columns);
    ASSERT_EQ(copy.rows(), rows.size());
    std::size_t total = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        total += ref[c].size();
        ASSERT_EQ(copy.column_size(c), ref[c].size()) << c;
        std::vector<entry> got;
        copy.for_each(c, [&](std::size_t r, double v) { got.push_back({r, v}); });
        ASSERT_EQ(got.size(), ref[c].size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].row, ref[c][k].row) << c << " " << k;
            EXPECT_EQ(std::memcmp(&got[k].value, &ref[c][k].value, sizeof(double)), 0) << c << " " << k;
        }
        std::size_t seen = 0;
        copy.visit([&](const auto& view) {
            view.for_each(c, [&](std::size_t r, double v) {
                EXPECT_EQ(r, ref[c][seen].row);
                EXPECT_EQ(std::memcmp(&v, &ref[c][seen].value, sizeof v), 0);
                ++seen;
            });
        });
        EXPECT_EQ(seen, ref[c].size());
    }
    EXPECT_EQ(copy.size(), total);
}

}  // namespace

TEST(ColumnCopy, ColumnsInRowOrderForEveryLayout)
{
    struct layout {
        std::size_t rows;
        int columns, max_length, distinct;
        bool narrow;
        int code_bytes;
    } cases[] = {
        {1, 1, 3, 2, true, 1},
        {97, 13, 9, 5, true, 1},
        {500, 40, 12, 300, true, 2},
        {3000, 17, 60, 1000000, true, 8},
        // Blocks of rows: few columns, so the block table is cheap.
        {140001, 5, 4, 7, true, 1},
        // Many columns and few elements: four-byte rows are cheaper.
        {70000, 200000, 1, 3, false, 1},
    };
    for (const layout& l : cases) {
        const rows_type rows = random_rows(l.rows, l.columns, l.max_length, l.distinct);
        column_copy copy;
        copy.build(rows.size(), static_cast<std::size_t>(l.columns), [&](std::size_t r) { return rows[r]; });
        EXPECT_EQ(copy.narrow_rows(), l.narrow) << l.rows << " " << l.columns;
        EXPECT_EQ(copy.code_bytes(), l.code_bytes) << l.rows << " " << l.distinct;
        expect_same_columns(rows, static_cast<std::size_t>(l.columns));
    }
}

// Values are told apart by their bits: both zeros, a NaN, the infinities and
// values one unit in the last place apart each decode to themselves.
TEST(ColumnCopy, ValuesDecodeToTheirExactBits)
{
    expect_same_columns(sparse_rows::rows_of_special_values(), 3);
}

TEST(ColumnCopy, EmptyRowsAndColumns)
{
    expect_same_columns({}, 0);
    expect_same_columns({}, 4);
    expect_same_columns(rows_type(5), 3);
    expect_same_columns(rows_type(70000), 2);
    // A column no row names, between two that are named.
    expect_same_columns({{{0, 1.0}, {2, 2.0}}, {}, {{2, 3.0}}}, 3);
}
