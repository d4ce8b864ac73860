/*
 * Compares the row and column sums of the parallel evaluation with those of plain serial loops,
 * bit for bit. Each case builds sparse rows, computes the reference sums once, then repeats the
 * parallel run with 2, 3 and 8 threads. The engine has to be prepared with the rows before either
 * kind of sum is asked for, and one preparation serves both. Floating-point addition depends on
 * its order, so equal bits are the evidence that the order of the terms was kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/thread_pool.h"
#include "train/parallel_evaluation.h"

using namespace tavorine;

namespace {

using element = std::pair<unsigned, double>;
using rows_type = std::vector<std::vector<element>>;

// Rows of random lengths up to max_length (every empty_every-th row empty),
// columns skewed towards the low ones, columns repeated within a row, values
// from `distinct` choices.
struct sums_case {
    const char* name;
    int rows, columns, max_length, empty_every, distinct;
    std::size_t chunk_bytes;
};

rows_type make_rows(const sums_case& c)
{
    rows_type rows(static_cast<std::size_t>(c.rows));
    for (int r = 0; r < c.rows; ++r) {
        // The test for 0 comes first because 0 means no empty rows and must not reach the modulo.
        // With 7, rows 0, 7, 14 and so on stay empty.
        if (c.empty_every != 0 && r % c.empty_every == 0)
            continue;
        const int length = std::rand() % (c.max_length + 1);
        for (int k = 0; k < length; ++k) {
            // One draw in three takes any column, the others stay in the first quarter: 0 to 10 of
            // 40. The + 1 keeps the divisor above 0 when there are fewer than four columns.
            const int col = std::rand() % 3 == 0 ? std::rand() % c.columns : std::rand() % (c.columns / 4 + 1);
            // Five distinct values give -2 to 2 times 0.37. Since 0.37 has no exact binary form,
            // sums of such terms round, and a changed order can show in the last bits.
            rows[r].push_back({static_cast<unsigned>(col), (std::rand() % c.distinct - c.distinct / 2) * 0.37});
        }
    }
    return rows;
}

}  // namespace

// Row sums (each row's terms in its element order) and column sums (each
// column's terms in row order) give the bits of the plain loops, every row
// and column range handed to start and finish once, for ranges of fewer rows
// than lanes, empty rows, one long row among short ones, columns in chunks of
// a few rows or whole, and blocks of the column copy's row numbers.
TEST(ParallelEvaluation, RowAndColumnSumsKeepTheOrderOfThePlainLoops)
{
    const sums_case cases[] = {
        {"short rows", 3001, 40, 8, 0, 5, 64 << 10},
        {"fewer rows than lanes", 5, 9, 200, 0, 7, 64 << 10},
        {"long rows, some empty", 2003, 120, 150, 7, 9, 64 << 10},
        {"long rows, many values", 1501, 300, 90, 3, 100000, 64 << 10},
        {"tiny chunks", 4099, 30, 60, 5, 11, 512},
        {"whole columns", 4099, 30, 60, 5, 11, 512 << 10},
        {"blocked rows", 70001, 12, 40, 9, 4, 512 << 10},
    };
    for (const sums_case& c : cases) {
        const rows_type rows = make_rows(c);
        // One long row among short ones.
        rows_type mixed;
        const rows_type* data = &rows;
        // Just the first case meets this. Row 7 gains 5000 elements, 125 for each of its 40
        // columns, while the other rows have at most 8.
        if (c.rows > 100 && c.max_length < 16) {
            mixed = rows;
            for (int k = 0; k < 5000; ++k)
                mixed[7].push_back({static_cast<unsigned>(k % c.columns), 0.5 * (k % 13)});
            data = &mixed;
        }
        const std::size_t n = data->size(), columns = static_cast<std::size_t>(c.columns);
        std::vector<double> x(columns), q(n), row_sums(n), column_sums(columns, 0.0);
        for (std::size_t i = 0; i < columns; ++i)
            x[i] = static_cast<double>((static_cast<long>(i) * 7919) % 2001 - 1000) * 1e-3;
        // Spreads the factors over -1.001 to 1.001 without random draws. In the largest case the
        // product passes 7 billion, too much for a 32-bit int, hence the cast.
        for (std::size_t r = 0; r < n; ++r)
            q[r] = static_cast<double>((static_cast<long>(r) * 104729) % 2003 - 1001) * 1e-3;
        // Walking the rows upwards adds each column's terms in row order, so one pass yields the
        // reference for both kinds of sum.
        for (std::size_t r = 0; r < n; ++r) {
            double s = 0.0;
            for (const element& e : (*data)[r]) {
                s += x[e.first] * e.second;
                column_sums[e.first] += e.second * q[r];
            }
            row_sums[r] = s;
        }
        for (int threads : {2, 3, 8}) {
            thread_pool pool(threads);
            train::parallel_evaluation engine;
            engine.set_chunk_bytes(c.chunk_bytes);
            engine.prepare_with_rows(
                pool, n, columns, [&](std::size_t r) -> const auto& { return (*data)[r]; }, sizeof(double),
                [](std::size_t) {});
            // The odd starting value spoils a sum whose entry was not reset by the start callback.
            std::vector<double> sums(n, 12345.0), g(columns, 12345.0);
            std::vector<int> started(n, 0), finished(n, 0), columns_started(columns, 0), columns_finished(columns, 0);
            engine.for_row_sums(
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t r = begin; r != end; ++r) {
                        sums[r] = 0.0;
                        ++started[r];
                    }
                },
                [&](std::size_t r) -> double& { return sums[r]; },
                [&](std::size_t col, double v) { return x[col] * v; },
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t r = begin; r != end; ++r)
                        ++finished[r];
                });
            engine.for_column_sums(
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t col = begin; col != end; ++col) {
                        g[col] = 0.0;
                        ++columns_started[col];
                    }
                },
                [&](std::size_t col) -> double& { return g[col]; }, [&](std::size_t r, double v) { return v * q[r]; },
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t col = begin; col != end; ++col)
                        ++columns_finished[col];
                });
            // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 for equal.
            EXPECT_EQ(std::memcmp(sums.data(), row_sums.data(), n * sizeof(double)), 0)
                << c.name << ", threads " << threads;
            EXPECT_EQ(std::memcmp(g.data(), column_sums.data(), columns * sizeof(double)), 0)
                << c.name << ", threads " << threads;
            // A vector of ones catches a row left out (0) as well as one handed out again (2).
            EXPECT_EQ(started, std::vector<int>(n, 1)) << c.name << ", threads " << threads;
            EXPECT_EQ(finished, std::vector<int>(n, 1)) << c.name << ", threads " << threads;
            EXPECT_EQ(columns_started, std::vector<int>(columns, 1)) << c.name << ", threads " << threads;
            EXPECT_EQ(columns_finished, std::vector<int>(columns, 1)) << c.name << ", threads " << threads;
        }
    }
}
