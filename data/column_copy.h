#pragma once
// A column copy of a set of sparse rows: for each column its (row, value)
// elements in increasing row order, the elements of one row in their order
// within the row (a column that a row names twice holds both). It lets a
// thread own a range of columns and add, for each, the same terms in the
// same row order as a loop over the rows would.
//
// It is a second copy of the non-zeros, so it is kept compact:
// - values are codes into a dictionary of the distinct values (by their
//   bits, so every value decodes to the exact double it was), one byte for
//   up to 256 distinct values, two for up to 65536, the double itself beyond;
// - row numbers are two bytes within blocks of 65536 rows, where the table of
//   where each column's blocks begin costs less than the two bytes saved per
//   element (always for up to 65536 rows), and four bytes otherwise.
// The hot loops use view(), whose for_each has no run-time branch on the
// layout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/default_init_allocator.h"
#include "common/thread_pool.h"
#include "data/value_dictionary.h"

namespace tavorine {

// One layout of a column copy: Row the row-number type, Code the value type
// (an integer code into the dictionary, or double).
template <class Row, class Code>
struct column_view {
    static constexpr std::size_t block_rows = std::size_t(1) << 16;

    const std::size_t* start;   // columns + 1 element offsets
    const Row* rows;
    const std::size_t* splits;  // per column, where blocks 1 ... blocks-1 begin
    std::size_t blocks;
    const Code* codes;
    const double* dictionary;

    double value(std::size_t k) const
    {
        if constexpr (std::is_same_v<Code, double>)
            return codes[k];
        else
            return dictionary[codes[k]];
    }

    // Rows are numbered within blocks of block_rows (two-byte rows) or
    // absolutely (one block).
    static constexpr bool blocked = sizeof(Row) == 2;
    std::size_t block_of(std::size_t row) const { return blocked ? row / block_rows : 0; }
    std::size_t block_base(std::size_t b) const { return blocked ? b * block_rows : 0; }
    // Where column c's elements of block b begin and end.
    std::size_t block_begin(std::size_t c, std::size_t b) const
    {
        return b == 0 ? start[c] : splits[c * (blocks - 1) + b - 1];
    }
    std::size_t block_end(std::size_t c, std::size_t b) const
    {
        return b + 1 < blocks ? splits[c * (blocks - 1) + b] : start[c + 1];
    }

    // f(row, value) for the elements of column c in order.
    template <class F>
    void for_each(std::size_t c, F&& f) const
    {
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t base = block_base(b);
            for (std::size_t k = block_begin(c, b), end = block_end(c, b); k != end; ++k)
                f(base + rows[k], value(k));
        }
    }

    // The first element of column c at or after k, all in block b, whose row
    // is `limit` or more (or the end of the block).
    std::size_t end_below(std::size_t c, std::size_t b, std::size_t k, std::size_t limit) const
    {
        const std::size_t end = block_end(c, b);
        const std::size_t local = limit - block_base(b);
        if (k == end || rows[end - 1] < local)
            return end;
        std::size_t lo = k, hi = end - 1;  // rows[hi] >= local
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (rows[mid] < local)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
};

class column_copy {
public:
    // Copies `rows` rows; row(r) gives a range of elements with the column in
    // `first` (below `columns`) and the value in `second`.
    template <class RowAt>
    void build(std::size_t rows, std::size_t columns, RowAt row);
    // The same with the values' codes given (those of a row copy): code_of(e)
    // is element e's code into `dictionary`, code_bytes those of a code (8:
    // the values themselves, and code_of is not called).
    template <class RowAt, class CodeOf>
    void build(std::size_t rows, std::size_t columns, RowAt row, const std::vector<double>& dictionary,
               int code_bytes, CodeOf code_of);
    // The same two copies made on the pool's members, each taking a range of
    // rows (a pool of one member makes them as above).
    template <class RowAt>
    void build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row);
    template <class RowAt, class CodeOf>
    void build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row,
               const std::vector<double>& dictionary, int code_bytes, CodeOf code_of);
    // The most ranges of rows that build(pool, ...) uses (0: its own
    // choice), so that tests can make it use many.
    void set_ranges(std::size_t n) { ranges_ = n; }

    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    std::size_t size() const { return start_.empty() ? 0 : start_.back(); }
    std::size_t column_size(std::size_t c) const { return start_[c + 1] - start_[c]; }
    // The blocks of rows that the views' row numbers count within.
    std::size_t blocks() const { return blocks_; }
    // The bytes held, for the benchmarks' memory figures.
    std::size_t memory_bytes() const;
    // Two-byte row numbers; the bytes of a value code (8: the double itself).
    bool narrow_rows() const { return narrow_; }
    int code_bytes() const { return values_.code_bytes; }

    // Calls body(view) with the view of this copy's layout.
    template <class Body>
    decltype(auto) visit(Body&& body) const
    {
        if (narrow_)
            return visit_codes<std::uint16_t>(rows16_.data(), body);
        return visit_codes<std::uint32_t>(rows32_.data(), body);
    }

    template <class F>
    void for_each(std::size_t c, F&& f) const
    {
        visit([&](const auto& v) { v.for_each(c, f); });
    }

private:
    // Column sizes, with seen(e) for every element.
    template <class RowAt, class Seen>
    void count(std::size_t rows, std::size_t columns, RowAt& row, Seen seen);
    template <class RowAt, class CodeOf>
    void fill(std::size_t rows, std::size_t columns, RowAt& row, std::vector<double> dictionary, int code_bytes,
              CodeOf code_of);
    // Element e of row r at k.
    template <class Element, class CodeOf>
    void put(std::size_t k, std::size_t r, const Element& e, CodeOf& code_of, bool narrow, int code_bytes)
    {
        constexpr std::size_t block_rows = column_view<std::uint16_t, double>::block_rows;
        if (narrow)
            rows16_[k] = static_cast<std::uint16_t>(r % block_rows);
        else
            rows32_[k] = static_cast<std::uint32_t>(r);
        if (code_bytes == 1)
            values_.codes8[k] = static_cast<std::uint8_t>(code_of(e));
        else if (code_bytes == 2)
            values_.codes16[k] = static_cast<std::uint16_t>(code_of(e));
        else
            values_.raw[k] = e.second;
    }
    // An empty copy of rows x columns (the range size kept) with zero column sizes.
    void start_counting(std::size_t rows, std::size_t columns)
    {
        if (rows > std::size_t(UINT32_MAX))
            throw std::length_error("too many rows for a column copy");
        const std::size_t ranges = ranges_;
        *this = column_copy();
        ranges_ = ranges;
        rows_ = rows;
        columns_ = columns;
        start_.assign(columns + 1, 0);
    }
    // The layout for the counted columns and the arrays sized for them.
    void lay_out(std::size_t rows, std::size_t columns, std::vector<double> dictionary, int code_bytes);
    // The ranges of rows that build(pool, ...) splits the rows into, by
    // their elements; one range where the counts of several (four bytes per
    // column and range) would take more than the copy's row numbers.
    template <class RowAt>
    std::vector<std::size_t> ranges(const thread_pool& pool, std::size_t rows, std::size_t columns,
                                    RowAt& row) const;
    // On the pool, range k of `bounds` by range: counts[k * columns + c] the
    // elements of column c in range k, seen(k, e) for every element, and
    // start_ the columns' offsets; then counts[k * columns + c] where range
    // k's elements of column c begin within the column.
    template <class RowAt, class Seen>
    void count(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt& row,
               const std::vector<std::size_t>& bounds, std::vector<std::uint32_t>& counts, Seen seen);
    template <class RowAt, class CodeOf>
    void fill(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt& row,
              const std::vector<std::size_t>& bounds, std::vector<std::uint32_t>& counts,
              std::vector<double> dictionary, int code_bytes, CodeOf code_of);

    template <class Row, class Body>
    decltype(auto) visit_codes(const Row* rows, Body& body) const
    {
        auto make = [&](const auto* codes) {
            using Code = std::remove_cv_t<std::remove_pointer_t<decltype(codes)>>;
            return column_view<Row, Code>{start_.data(), rows,  splits_.data(), blocks_,
                                          codes,         values_.dictionary.data()};
        };
        return values_.with_array([&](const auto& codes) { return body(make(codes.data())); });
    }

    std::size_t rows_ = 0, columns_ = 0, blocks_ = 1, ranges_ = 0;
    bool narrow_ = true;
    fill_later_vector<std::size_t> start_;
    std::vector<std::size_t> splits_;
    fill_later_vector<std::uint16_t> rows16_;
    fill_later_vector<std::uint32_t> rows32_;
    value_codes values_;
};

template <class RowAt>
void column_copy::build(std::size_t rows, std::size_t columns, RowAt row)
{
    value_dictionary codes;
    bool few = true;
    count(rows, columns, row, [&](const auto& e) {
        std::uint32_t code;
        if (few)
            few = codes.insert(e.second, code);
    });
    const int code_bytes = codes.code_bytes(few);
    std::vector<double> values;
    if (few)
        values = std::move(codes.values);
    fill(rows, columns, row, std::move(values), code_bytes, [&](const auto& e) { return codes.find(e.second); });
}

template <class RowAt, class CodeOf>
void column_copy::build(std::size_t rows, std::size_t columns, RowAt row, const std::vector<double>& dictionary,
                        int code_bytes, CodeOf code_of)
{
    count(rows, columns, row, [](const auto&) {});
    fill(rows, columns, row, dictionary, code_bytes, code_of);
}

template <class RowAt, class Seen>
void column_copy::count(std::size_t rows, std::size_t columns, RowAt& row, Seen seen)
{
    start_counting(rows, columns);
    for (std::size_t r = 0; r < rows; ++r) {
        for (const auto& e : row(r)) {
            ++start_[static_cast<std::size_t>(e.first) + 1];
            seen(e);
        }
    }
    for (std::size_t c = 0; c < columns; ++c)
        start_[c + 1] += start_[c];
}

template <class RowAt, class CodeOf>
void column_copy::fill(std::size_t rows, std::size_t columns, RowAt& row, std::vector<double> dictionary,
                       int code_bytes, CodeOf code_of)
{
    constexpr std::size_t block_rows = column_view<std::uint16_t, double>::block_rows;
    lay_out(rows, columns, std::move(dictionary), code_bytes);
    const bool narrow = narrow_;

    std::vector<std::size_t> at(start_.begin(), start_.end() - 1);
    std::size_t next_block = block_rows;
    for (std::size_t r = 0; r < rows; ++r) {
        if (narrow && r == next_block) {
            // Block r / block_rows begins where each column's fill stands.
            const std::size_t b = r / block_rows;
            for (std::size_t c = 0; c < columns; ++c)
                splits_[c * (blocks_ - 1) + b - 1] = at[c];
            next_block += block_rows;
        }
        for (const auto& e : row(r))
            put(at[static_cast<std::size_t>(e.first)]++, r, e, code_of, narrow, code_bytes);
    }
}

inline void column_copy::lay_out(std::size_t rows, std::size_t columns, std::vector<double> dictionary,
                                 int code_bytes)
{
    constexpr std::size_t block_rows = column_view<std::uint16_t, double>::block_rows;
    const std::size_t n = start_[columns];
    blocks_ = rows == 0 ? 1 : (rows + block_rows - 1) / block_rows;
    const bool narrow = blocks_ == 1 || columns * (blocks_ - 1) * sizeof(std::size_t) < 2 * n;
    narrow_ = narrow;
    if (!narrow)
        blocks_ = 1;
    if (narrow) {
        rows16_.resize(n);
        splits_.assign(columns * (blocks_ - 1), 0);
    } else {
        rows32_.resize(n);
    }
    values_.code_bytes = code_bytes;
    values_.with_array([&](auto& codes) { codes.resize(n); });
    if (code_bytes != 8)
        values_.dictionary = std::move(dictionary);
}

template <class RowAt>
std::vector<std::size_t> column_copy::ranges(const thread_pool& pool, std::size_t rows, std::size_t columns,
                                             RowAt& row) const
{
    std::size_t n = 0;
    for (std::size_t r = 0; r < rows; ++r)
        n += row(r).size();
    std::size_t parts = ranges_ ? ranges_ : static_cast<std::size_t>(pool.size());
    if (!ranges_)
        parts = std::min(parts, columns == 0 ? 1 : n / (2 * columns));
    if (n > UINT32_MAX || rows > UINT32_MAX)
        parts = 1;
    parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(rows, 1));
    return weighted_split(rows, static_cast<int>(std::min<std::size_t>(parts, INT32_MAX)),
                          [&](std::size_t r) { return row(r).size(); });
}

template <class RowAt>
void column_copy::build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row)
{
    const std::vector<std::size_t> bounds = ranges(pool, rows, columns, row);
    if (pool.size() == 1 || bounds.size() <= 2) {
        build(rows, columns, row);
        return;
    }
    // A dictionary per range, merged in row order: the serial build's codes.
    std::vector<value_dictionary> parts(bounds.size() - 1);
    std::vector<char> many(parts.size(), 0);
    std::vector<std::uint32_t> counts;
    count(pool, rows, columns, row, bounds, counts, [&](std::size_t k, const auto& e) {
        std::uint32_t code;
        if (!many[k] && !parts[k].insert(e.second, code))
            many[k] = 1;
    });
    value_dictionary codes;
    const bool few = codes.merge(parts, std::find(many.begin(), many.end(), 1) == many.end());
    parts.clear();
    const int code_bytes = codes.code_bytes(few);
    std::vector<double> values;
    if (few)
        values = std::move(codes.values);
    fill(pool, rows, columns, row, bounds, counts, std::move(values), code_bytes,
         [&](const auto& e) { return codes.find(e.second); });
}

template <class RowAt, class CodeOf>
void column_copy::build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row,
                        const std::vector<double>& dictionary, int code_bytes, CodeOf code_of)
{
    const std::vector<std::size_t> bounds = ranges(pool, rows, columns, row);
    if (pool.size() == 1 || bounds.size() <= 2) {
        build(rows, columns, row, dictionary, code_bytes, code_of);
        return;
    }
    std::vector<std::uint32_t> counts;
    count(pool, rows, columns, row, bounds, counts, [](std::size_t, const auto&) {});
    fill(pool, rows, columns, row, bounds, counts, dictionary, code_bytes, code_of);
}

template <class RowAt, class Seen>
void column_copy::count(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt& row,
                        const std::vector<std::size_t>& bounds, std::vector<std::uint32_t>& counts, Seen seen)
{
    start_counting(rows, columns);
    const std::size_t parts = bounds.size() - 1;
    counts.assign(parts * columns, 0);
    pool.run_tasks(parts, [&](std::size_t k) {
        std::uint32_t* const own = counts.data() + k * columns;
        for (std::size_t r = bounds[k]; r != bounds[k + 1]; ++r)
            for (const auto& e : row(r)) {
                ++own[static_cast<std::size_t>(e.first)];
                seen(k, e);
            }
    });
    // Each range's place within each column, then the columns' sizes, by
    // ranges of columns.
    const std::size_t spans = static_cast<std::size_t>(pool.size());
    pool.run_tasks(spans, [&](std::size_t s) {
        const std::size_t begin = columns * s / spans, end = columns * (s + 1) / spans;
        for (std::size_t k = 0; k < parts; ++k) {
            std::uint32_t* const own = counts.data() + k * columns;
            for (std::size_t c = begin; c < end; ++c) {
                const std::uint32_t t = own[c];
                own[c] = static_cast<std::uint32_t>(start_[c + 1]);
                start_[c + 1] += t;
            }
        }
    });
    for (std::size_t c = 0; c < columns; ++c)
        start_[c + 1] += start_[c];
}

template <class RowAt, class CodeOf>
void column_copy::fill(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt& row,
                       const std::vector<std::size_t>& bounds, std::vector<std::uint32_t>& counts,
                       std::vector<double> dictionary, int code_bytes, CodeOf code_of)
{
    constexpr std::size_t block_rows = column_view<std::uint16_t, double>::block_rows;
    lay_out(rows, columns, std::move(dictionary), code_bytes);
    const bool narrow = narrow_;
    pool.run_tasks(bounds.size() - 1, [&](std::size_t k) {
        std::uint32_t* const at = counts.data() + k * columns;
        const std::size_t begin = bounds[k], end = bounds[k + 1];
        std::size_t next_block = (begin + block_rows - 1) / block_rows * block_rows;
        if (next_block == 0)
            next_block = block_rows;
        for (std::size_t r = begin; r < end; ++r) {
            if (narrow && r == next_block) {
                // Block r / block_rows begins where each column's fill stands.
                const std::size_t b = r / block_rows;
                for (std::size_t c = 0; c < columns; ++c)
                    splits_[c * (blocks_ - 1) + b - 1] = start_[c] + at[c];
                next_block += block_rows;
            }
            for (const auto& e : row(r)) {
                const std::size_t c = static_cast<std::size_t>(e.first);
                put(start_[c] + at[c]++, r, e, code_of, narrow, code_bytes);
            }
        }
    });
}

inline std::size_t column_copy::memory_bytes() const
{
    return start_.capacity() * sizeof(std::size_t) + splits_.capacity() * sizeof(std::size_t) +
           rows16_.capacity() * 2 + rows32_.capacity() * 4 + values_.memory_bytes();
}

}  // namespace tavorine
