#pragma once
// The parallel engine of the L-BFGS objectives. One evaluation has three
// passes, and each keeps the order in which a loop over the instances adds
// its floating-point terms, so its bits are those of the serial objective at
// every thread count:
// 1. for_instances: each member computes the scores of a contiguous range of
//    training instances (ranges balanced by non-zeros; each score summed in
//    its own element order) and stores what the gradient needs per row;
// 2. the caller adds the instances' loss terms in instance order;
// 3. for_columns: each member owns a contiguous range of columns (balanced
//    by non-zeros) and adds, for each column, its terms in row order from the
//    column copy.
// The ranges are fixed when the engine is prepared, never by timing.
//
// In pass 3 a column is handed to the caller in segments, in row order, and
// the caller adds each segment's terms to what the earlier ones gave. A
// column with many elements is taken in chunks of rows, all such columns of
// a member chunk by chunk, so that the per-row terms of one chunk stay in the
// cache while every column reads them.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/thread_pool.h"
#include "data/column_copy.h"

namespace tavorine::train {

class parallel_evaluation {
public:
    // Copies the `rows` rows (row(r) a range of (column, value) elements) by
    // column and splits both the rows and the columns among the pool's
    // members. The instances are the rows unless set_instances says
    // otherwise. row_bytes: the bytes of per-row terms that pass 3 reads.
    template <class RowAt>
    void prepare(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row, std::size_t row_bytes)
    {
        pool_ = &pool;
        copy_.build(rows, columns, row);
        const int parts = pool.size();
        instance_bounds_ =
            weighted_split(rows, parts, [&](std::size_t r) { return static_cast<double>(row(r).size()) + 1; });
        column_bounds_ = weighted_split(
            columns, parts, [&](std::size_t c) { return static_cast<double>(copy_.column_size(c)) + 1; });

        // Chunks of about 64 KiB of terms, a power of two of rows, so that a
        // chunk never straddles a block of the column copy's row numbers.
        chunk_rows_ = column_view<unsigned short, double>::block_rows;
        while (chunk_rows_ > 64 && chunk_rows_ * std::max<std::size_t>(row_bytes, 1) > 65536)
            chunk_rows_ /= 2;
        const std::size_t chunks = (rows + chunk_rows_ - 1) / chunk_rows_;
        // Chunked: the columns that have on average 16 elements or more per chunk.
        chunked_.clear();
        chunked_bounds_.assign(static_cast<std::size_t>(parts) + 1, 0);
        for (int k = 0; k < parts; ++k) {
            for (std::size_t c = column_bounds_[k]; c < column_bounds_[k + 1]; ++c)
                if (chunks > 1 && copy_.column_size(c) >= 16 * chunks)
                    chunked_.push_back(c);
            chunked_bounds_[k + 1] = chunked_.size();
        }
        is_chunked_.assign(columns, 0);
        for (std::size_t c : chunked_)
            is_chunked_[c] = 1;
        cursors_.assign(chunked_.size(), 0);
    }

    // Instances that differ from the rows (the blocks of candidate data):
    // `n` of them, cost(i) the work of instance i.
    template <class Cost>
    void set_instances(std::size_t n, Cost cost)
    {
        instance_bounds_ = weighted_split(n, pool_->size(), cost);
    }

    bool prepared() const { return pool_ != nullptr; }
    const column_copy& columns() const { return copy_; }

    // body(begin, end): the member's range of instances.
    template <class Body>
    void for_instances(Body&& body)
    {
        for_parts(instance_bounds_, [&](int, std::size_t begin, std::size_t end) { body(begin, end); });
    }

    // start(begin, end) once for the member's range of columns, then
    // segment(c, each) for the segments of each column in row order, where
    // each(f) calls f(row, value) for the segment's elements in order.
    template <class Start, class Segment>
    void for_columns(Start&& start, Segment&& segment)
    {
        copy_.visit([&](const auto& view) {
            for_parts(column_bounds_, [&](int k, std::size_t begin, std::size_t end) {
                start(begin, end);
                whole_columns(view, begin, end, segment);
                chunked_columns(view, k, segment);
            });
        });
    }

private:
    template <class View, class Segment>
    void whole_columns(const View& view, std::size_t begin, std::size_t end, Segment& segment) const
    {
        for (std::size_t c = begin; c != end; ++c) {
            if (is_chunked_[c])
                continue;
            for (std::size_t b = 0; b < view.blocks; ++b) {
                const std::size_t first = view.block_begin(c, b), last = view.block_end(c, b);
                if (first == last)
                    continue;
                const std::size_t base = view.block_base(b);
                segment(c, [&](auto&& f) {
                    for (std::size_t i = first; i != last; ++i)
                        f(base + view.rows[i], view.value(i));
                });
            }
        }
    }

    template <class View, class Segment>
    void chunked_columns(const View& view, int k, Segment& segment)
    {
        const std::size_t first = chunked_bounds_[static_cast<std::size_t>(k)];
        const std::size_t last = chunked_bounds_[static_cast<std::size_t>(k) + 1];
        if (first == last)
            return;
        for (std::size_t j = first; j != last; ++j)
            cursors_[j] = view.start[chunked_[j]];
        for (std::size_t r = 0; r < copy_.rows(); r += chunk_rows_) {
            const std::size_t b = view.block_of(r);
            const std::size_t limit = std::min(r + chunk_rows_, copy_.rows());
            for (std::size_t j = first; j != last; ++j) {
                const std::size_t c = chunked_[j];
                segment(c, [&](auto&& f) { view.for_each_below(c, b, cursors_[j], limit, f); });
            }
        }
    }

    template <class Body>
    void for_parts(const std::vector<std::size_t>& bounds, Body&& body)
    {
        pool_->run([&](int k) {
            const std::size_t begin = bounds[static_cast<std::size_t>(k)];
            const std::size_t end = bounds[static_cast<std::size_t>(k) + 1];
            if (begin != end)
                body(k, begin, end);
        });
    }

    thread_pool* pool_ = nullptr;
    column_copy copy_;
    std::vector<std::size_t> instance_bounds_, column_bounds_;
    std::size_t chunk_rows_ = 1;
    // The chunked columns, member by member (chunked_bounds_), their flags
    // by column, and where each stands in the current evaluation.
    std::vector<std::size_t> chunked_, chunked_bounds_, cursors_;
    std::vector<char> is_chunked_;
};

}  // namespace tavorine::train
