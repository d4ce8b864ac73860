// The compact copies made on a team of threads hold the same bytes as those
// made on one: offsets, column and row numbers, codes, dictionary, layout.

#include <gtest/gtest.h>

#include "common/thread_pool.h"
#include "data/column_copy.h"
#include "data/row_copy.h"
#include "data/sparse_rows.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

using tavorine::column_copy;
using tavorine::row_copy;
using tavorine::thread_pool;

namespace {

using sparse_rows::element;
using sparse_rows::random_rows;
using sparse_rows::rows_type;

// Compares bits, not values, so 0.0 and -0.0 count as different. Zero length is answered first
// because an empty array may have a null pointer, which memcmp must not be given.
template <class T>
bool same_bytes(const T* a, const T* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

// The sizes are asserted first, since the byte comparisons below take their lengths from `a`
// alone. A failed ASSERT leaves only this helper; the calling test goes on.
void expect_same_row_copies(const row_copy& a, const row_copy& b)
{
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.column_bytes(), b.column_bytes());
    ASSERT_EQ(a.code_bytes(), b.code_bytes());
    ASSERT_EQ(a.dictionary().size(), b.dictionary().size());
    EXPECT_TRUE(same_bytes(a.dictionary().data(), b.dictionary().data(), a.dictionary().size()));
    a.visit([&](const auto& va) {
        b.visit([&](const auto& vb) {
            // Views of different layouts have different types, and same_bytes accepts only one
            // element type, so the comparison must not even be compiled for unequal types.
            if constexpr (std::is_same_v<decltype(va), decltype(vb)>) {
                // One offset more than there are rows: the last one marks the end of the last row.
                EXPECT_TRUE(same_bytes(va.start, vb.start, a.rows() + 1));
                EXPECT_TRUE(same_bytes(va.columns, vb.columns, a.size()));
                EXPECT_TRUE(same_bytes(va.codes, vb.codes, a.size()));
            } else {
                ADD_FAILURE() << "different layouts";
            }
        });
    });
}

void expect_same_column_copies(const column_copy& a, const column_copy& b)
{
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.columns(), b.columns());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.narrow_rows(), b.narrow_rows());
    ASSERT_EQ(a.code_bytes(), b.code_bytes());
    ASSERT_EQ(a.blocks(), b.blocks());
    a.visit([&](const auto& va) {
        b.visit([&](const auto& vb) {
            if constexpr (std::is_same_v<decltype(va), decltype(vb)>) {
                EXPECT_TRUE(same_bytes(va.start, vb.start, a.columns() + 1));
                // Each column has one split fewer than there are blocks. With a single block the
                // length is 0 and nothing is compared.
                EXPECT_TRUE(same_bytes(va.splits, vb.splits, a.columns() * (a.blocks() - 1)));
                EXPECT_TRUE(same_bytes(va.rows, vb.rows, a.size()));
                EXPECT_TRUE(same_bytes(va.codes, vb.codes, a.size()));
                // Equal codes alone do not show that both copies decode them alike, so each value
                // is compared as well. ASSERT stops at the first difference instead of reporting
                // every element.
                for (std::size_t k = 0; k < a.size(); ++k) {
                    const double x = va.value(k), y = vb.value(k);
                    ASSERT_TRUE(same_bytes(&x, &y, 1)) << k;
                }
            } else {
                ADD_FAILURE() << "different layouts";
            }
        });
    });
}

struct layout {
    std::size_t rows;
    int columns, max_length, distinct;
};
// One-byte and two-byte codes and the doubles themselves; two- and four-byte
// column numbers; blocks of rows and four-byte row numbers in the column copy.
const layout layouts[] = {
    {1, 1, 3, 2},          {97, 13, 9, 5},          {500, 40, 12, 300},    {3000, 17, 60, 1000000},
    {200, 65537, 30, 7},   {140001, 5, 4, 7},       {70000, 200000, 1, 3}, {3000, 70000, 40, 100000},
};

}  // namespace

TEST(ParallelCopies, RowCopySameAsSerialAtEveryTeamSize)
{
    for (const layout& l : layouts) {
        const rows_type rows = random_rows(l.rows, l.columns, l.max_length, l.distinct);
        const auto columns = static_cast<std::size_t>(l.columns);
        const auto at = [&](std::size_t r) -> const auto& { return rows[r]; };
        row_copy serial;
        // The reference copy, built without a pool. Its callback does nothing because the rows are
        // needed again for the builds that follow.
        serial.build(rows.size(), columns, at, [](std::size_t) {});
        for (int threads : {2, 3, 8})
            for (std::size_t range : {std::size_t(1), std::size_t(50), std::size_t(0)}) {
                // The helper reports its own lines on failure; this adds the layout, team size and
                // range that were being tried.
                SCOPED_TRACE(testing::Message() << l.rows << " rows, " << threads << " threads, " << range);
                thread_pool pool(threads);
                row_copy copy;
                copy.set_range_elements(range);
                // One counter for each row. Members of the team write to different elements as
                // long as each row is handed back once, so no lock is needed.
                std::vector<int> copied(rows.size(), 0);
                copy.build(pool, rows.size(), columns, at, [&](std::size_t r) { ++copied[r]; });
                expect_same_row_copies(serial, copy);
                // Counts the rows handed back exactly once; a row that was skipped or reported
                // twice lowers the number and fails the test.
                EXPECT_EQ(std::count(copied.begin(), copied.end(), 1), static_cast<long>(rows.size()));
            }
    }
}

TEST(ParallelCopies, ColumnCopySameAsSerialAtEveryTeamSize)
{
    for (const layout& l : layouts) {
        const rows_type rows = random_rows(l.rows, l.columns, l.max_length, l.distinct);
        const auto columns = static_cast<std::size_t>(l.columns);
        const auto at = [&](std::size_t r) -> const auto& { return rows[r]; };
        column_copy serial;
        serial.build(rows.size(), columns, at);
        // And from a row copy's codes, as the objectives make it.
        row_copy coded;
        coded.build(rows.size(), columns, at, [](std::size_t) {});
        column_copy serial_coded;
        coded.visit([&](const auto& view) {
            // Takes the codes and the dictionary from the row copy instead of the doubles; the
            // last argument picks the code out of each entry.
            serial_coded.build(
                rows.size(), columns, [&](std::size_t r) { return view.row(r); }, coded.dictionary(),
                coded.code_bytes(), [](const auto& e) { return e.code; });
        });
        for (int threads : {2, 3, 8})
            for (std::size_t ranges : {std::size_t(2), std::size_t(7), std::size_t(0)}) {
                SCOPED_TRACE(testing::Message() << l.rows << " rows, " << threads << " threads, " << ranges);
                thread_pool pool(threads);
                column_copy copy;
                copy.set_ranges(ranges);
                copy.build(pool, rows.size(), columns, at);
                // Each parallel copy is held against the serial one made from the same source:
                // rows here, codes further down.
                expect_same_column_copies(serial, copy);
                column_copy from_codes;
                from_codes.set_ranges(ranges);
                coded.visit([&](const auto& view) {
                    from_codes.build(
                        pool, rows.size(), columns, [&](std::size_t r) { return view.row(r); }, coded.dictionary(),
                        coded.code_bytes(), [](const auto& e) { return e.code; });
                });
                expect_same_column_copies(serial_coded, from_codes);
            }
    }
}

// Rows may be freed as they are handed back while other ranges are still
// being copied, by several members at once.
TEST(ParallelCopies, RowsFreedAsCopied)
{
    rows_type rows = random_rows(4000, 50, 20, 9);
    // The reference needs rows of its own, since the parallel build empties the originals.
    const rows_type kept = rows;
    row_copy serial;
    serial.build(kept.size(), 50, [&](std::size_t r) -> const auto& { return kept[r]; }, [](std::size_t) {});
    thread_pool pool(4);
    row_copy copy;
    // Small ranges split the work into many pieces, so rows are freed while others are still being
    // read.
    copy.set_range_elements(100);
    // Swapping with an empty vector releases the memory, which clear() would not do. A build that
    // read a row again after handing it back would find it empty, and the comparison would fail.
    copy.build(pool, rows.size(), 50, [&](std::size_t r) -> const auto& { return rows[r]; },
               [&](std::size_t r) { std::vector<element>().swap(rows[r]); });
    expect_same_row_copies(serial, copy);
}

TEST(ParallelCopies, EmptyRowsAndColumns)
{
    // No rows at all; five empty rows; a single element in column 2 between two empty rows, which
    // leaves columns 0 and 1 empty; and 70000 empty rows, more than a two-byte number can tell
    // apart.
    const rows_type cases[] = {{}, rows_type(5), {{}, {{2, 3.0}}, {}}, rows_type(70000)};
    thread_pool pool(3);
    for (const rows_type& rows : cases) {
        const auto at = [&](std::size_t r) -> const auto& { return rows[r]; };
        row_copy serial_rows, rows_copy;
        serial_rows.build(rows.size(), 3, at, [](std::size_t) {});
        // The smallest range size above zero, to be tried on rows that have no elements to fill a
        // range.
        rows_copy.set_range_elements(1);
        rows_copy.build(pool, rows.size(), 3, at, [](std::size_t) {});
        expect_same_row_copies(serial_rows, rows_copy);
        column_copy serial_columns, columns_copy;
        serial_columns.build(rows.size(), 3, at);
        columns_copy.set_ranges(3);
        columns_copy.build(pool, rows.size(), 3, at);
        expect_same_column_copies(serial_columns, columns_copy);
    }
}
