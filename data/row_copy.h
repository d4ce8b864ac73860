#pragma once
// A compact copy of a set of sparse rows, for the passes that read every
// row's elements once per evaluation: the elements of each row in their
// order, each a column number of two bytes (up to 65536 columns) or four,
// and a value code of one or two bytes into the dictionary of the distinct
// values (data/value_dictionary.h), or the double itself where there are
// too many of them. Every value decodes to the exact double it was. It takes
// a quarter of the (int, double) elements' bytes on data with few columns and
// few distinct values (pixel intensities, counts), and so streams four times
// faster. The hot loops use visit(), whose views have no run-time branch on
// the layout.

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

// One layout of a row copy: Column the column-number type, Code the value
// type (an integer code into the dictionary, or double).
template <class Column, class Code>
struct row_view {
    const std::size_t* start;  // rows + 1 element offsets
    const Column* columns;
    const Code* codes;
    const double* dictionary;

    std::size_t begin(std::size_t r) const { return start[r]; }
    std::size_t end(std::size_t r) const { return start[r + 1]; }
    std::size_t column(std::size_t k) const { return columns[k]; }
    double value(std::size_t k) const
    {
        if constexpr (std::is_same_v<Code, double>)
            return codes[k];
        else
            return dictionary[codes[k]];
    }
    std::uint32_t code(std::size_t k) const
    {
        if constexpr (std::is_same_v<Code, double>)
            return 0;
        else
            return codes[k];
    }

    // Row r as a range of (column, value) elements in `first` and `second`,
    // with the value's code (0 where the values are not coded), for copies
    // made from this one.
    struct element {
        std::size_t first;
        double second;
        std::uint32_t code;
    };
    class elements {
    public:
        class iterator {
        public:
            iterator(const row_view* v, std::size_t k) : v_(v), k_(k) {}
            element operator*() const { return {v_->column(k_), v_->value(k_), v_->code(k_)}; }
            iterator& operator++()
            {
                ++k_;
                return *this;
            }
            bool operator!=(const iterator& o) const { return k_ != o.k_; }

        private:
            const row_view* v_;
            std::size_t k_;
        };
        elements(const row_view* v, std::size_t r) : v_(v), r_(r) {}
        iterator begin() const { return {v_, v_->begin(r_)}; }
        iterator end() const { return {v_, v_->end(r_)}; }
        std::size_t size() const { return v_->end(r_) - v_->begin(r_); }

    private:
        const row_view* v_;
        std::size_t r_;
    };
    elements row(std::size_t r) const { return {this, r}; }
};

class row_copy {
public:
    // Copies `rows` rows; row(r) gives a range of elements with the column in
    // `first` (below `columns`) and the value in `second`. Once row r is
    // copied, copied(r) is called: the caller may free the row then, and so
    // never holds both copies whole.
    template <class RowAt, class Copied>
    void build(std::size_t rows, std::size_t columns, RowAt row, Copied copied);
    // The same copy made on the pool's members, each taking ranges of rows;
    // the calls copied(r) of one range follow its copy, on the member that
    // made it, so calls for different rows may overlap. A pool of one member
    // makes it as above.
    template <class RowAt, class Copied>
    void build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row, Copied copied);
    // The elements of the ranges that build(pool, ...) copies (0: its own
    // choice), so that tests can make it use many ranges.
    void set_range_elements(std::size_t n) { range_elements_ = n; }

    std::size_t rows() const { return start_.empty() ? 0 : start_.size() - 1; }
    std::size_t size() const { return start_.empty() ? 0 : start_.back(); }
    std::size_t row_size(std::size_t r) const { return start_[r + 1] - start_[r]; }
    // The bytes held, for the benchmarks' memory figures.
    std::size_t memory_bytes() const
    {
        return start_.capacity() * sizeof(std::size_t) + columns16_.capacity() * 2 + columns32_.capacity() * 4 +
               values_.memory_bytes();
    }
    // The bytes of a column number and of a value code (8: the double itself).
    int column_bytes() const { return narrow_ ? 2 : 4; }
    int code_bytes() const { return values_.code_bytes; }
    // The distinct values that the codes index (empty with 8-byte codes).
    const std::vector<double>& dictionary() const { return values_.dictionary; }

    // Calls body(view) with the view of this copy's layout.
    template <class Body>
    decltype(auto) visit(Body&& body) const
    {
        if (narrow_)
            return visit_codes(columns16_.data(), body);
        return visit_codes(columns32_.data(), body);
    }

private:
    template <class Column, class Body>
    decltype(auto) visit_codes(const Column* columns, Body& body) const
    {
        auto make = [&](const auto* codes) {
            using Code = std::remove_cv_t<std::remove_pointer_t<decltype(codes)>>;
            return row_view<Column, Code>{start_.data(), columns, codes, values_.dictionary.data()};
        };
        return values_.with_array([&](const auto& codes) { return body(make(codes.data())); });
    }

    // Calls fill(column numbers, value codes) with the arrays of this
    // copy's layout.
    template <class Fill>
    void with_arrays(Fill& fill)
    {
        auto with_codes = [&](auto& column_numbers) {
            values_.with_array([&](auto& value_codes) { fill(column_numbers, value_codes); });
        };
        if (narrow_)
            with_codes(columns16_);
        else
            with_codes(columns32_);
    }
    // What a value is stored as: its code, or the double itself.
    template <class V>
    static V code_of(const value_dictionary& codes, double v)
    {
        if constexpr (std::is_same_v<V, double>)
            return v;
        else
            return static_cast<V>(codes.find(v));
    }

    bool narrow_ = true;
    std::size_t range_elements_ = 0;
    fill_later_vector<std::size_t> start_;
    fill_later_vector<std::uint16_t> columns16_;
    fill_later_vector<std::uint32_t> columns32_;
    value_codes values_;
};

template <class RowAt, class Copied>
void row_copy::build(std::size_t rows, std::size_t columns, RowAt row, Copied copied)
{
    if (columns > std::size_t(UINT32_MAX))
        throw std::length_error("too many columns for a row copy");
    const std::size_t range_elements = range_elements_;
    *this = row_copy();
    range_elements_ = range_elements;
    start_.assign(rows + 1, 0);
    value_dictionary codes;
    bool few = true;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto& elements = row(r);
        start_[r + 1] = start_[r] + elements.size();
        if (few)
            for (const auto& e : elements) {
                std::uint32_t code;
                if (!(few = codes.insert(e.second, code)))
                    break;
            }
    }
    const std::size_t n = start_[rows];
    narrow_ = columns <= 65536;
    values_.code_bytes = codes.code_bytes(few);
    if (few)
        values_.dictionary = std::move(codes.values);

    // Filled row by row into reserved room, so that the pages of the copy
    // are taken as the rows they replace are given back.
    auto fill = [&](auto& column_numbers, auto& value_codes) {
        column_numbers.reserve(n);
        value_codes.reserve(n);
        using C = typename std::remove_reference_t<decltype(column_numbers)>::value_type;
        using V = typename std::remove_reference_t<decltype(value_codes)>::value_type;
        for (std::size_t r = 0; r < rows; ++r) {
            for (const auto& e : row(r)) {
                column_numbers.push_back(static_cast<C>(e.first));
                value_codes.push_back(code_of<V>(codes, e.second));
            }
            copied(r);
        }
    };
    with_arrays(fill);
}

template <class RowAt, class Copied>
void row_copy::build(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row, Copied copied)
{
    if (pool.size() == 1) {
        build(rows, columns, row, copied);
        return;
    }
    if (columns > std::size_t(UINT32_MAX))
        throw std::length_error("too many columns for a row copy");
    const std::size_t range_elements = range_elements_;
    *this = row_copy();
    range_elements_ = range_elements;
    start_.assign(rows + 1, 0);
    const auto size_of = [&](std::size_t r) { return row(r).size(); };

    // The row sizes and the distinct values, a dictionary per range of rows
    // merged in row order, so the codes are the serial build's.
    const int members = pool.size();
    const std::vector<std::size_t> scan = weighted_split(rows, members, size_of);
    std::vector<value_dictionary> parts(static_cast<std::size_t>(members));
    std::vector<char> many(parts.size(), 0);
    pool.run_tasks(parts.size(), [&](std::size_t k) {
        value_dictionary& codes = parts[k];
        for (std::size_t r = scan[k]; r != scan[k + 1]; ++r) {
            const auto& elements = row(r);
            start_[r + 1] = elements.size();
            if (many[k])
                continue;
            for (const auto& e : elements) {
                std::uint32_t code;
                if (!codes.insert(e.second, code)) {
                    many[k] = 1;
                    break;
                }
            }
        }
    });
    for (std::size_t r = 0; r < rows; ++r)
        start_[r + 1] += start_[r];
    const std::size_t n = start_[rows];
    value_dictionary codes;
    const bool few = codes.merge(parts, std::find(many.begin(), many.end(), 1) == many.end());
    parts.clear();
    narrow_ = columns <= 65536;
    values_.code_bytes = codes.code_bytes(few);
    if (few)
        values_.dictionary = std::move(codes.values);

    // Filled in ranges of rows, each at its rows' offsets, the rows freed
    // range by range as they are copied: the pages of the copy are taken as
    // it is written, so the two copies add up to little more than the
    // ranges in hand.
    const std::size_t per_range = range_elements ? range_elements : std::size_t(1) << 17;
    const std::size_t ranges = std::clamp<std::size_t>(n / per_range, 1, rows == 0 ? 1 : rows);
    const std::vector<std::size_t> bounds =
        weighted_split(rows, static_cast<int>(std::min<std::size_t>(ranges, INT32_MAX)), size_of);
    auto fill = [&](auto& column_numbers, auto& value_codes) {
        column_numbers.resize(n);
        value_codes.resize(n);
        using C = typename std::remove_reference_t<decltype(column_numbers)>::value_type;
        using V = typename std::remove_reference_t<decltype(value_codes)>::value_type;
        pool.run_tasks(bounds.size() - 1, [&](std::size_t k) {
            for (std::size_t r = bounds[k]; r != bounds[k + 1]; ++r) {
                std::size_t at = start_[r];
                for (const auto& e : row(r)) {
                    column_numbers[at] = static_cast<C>(e.first);
                    value_codes[at] = code_of<V>(codes, e.second);
                    ++at;
                }
            }
            for (std::size_t r = bounds[k]; r != bounds[k + 1]; ++r)
                copied(r);
        });
    };
    with_arrays(fill);
}

}  // namespace tavorine
