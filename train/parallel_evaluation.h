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
// The ranges are fixed when the engine is prepared, never by timing; there
// are several per member, taken by whichever member is free, so that a
// member that starts late or runs slowly (on a busy machine) holds up no
// one.
//
// In pass 3 a column is handed to the caller in segments, in row order, and
// the caller adds each segment's terms to what the earlier ones gave. A
// column with many elements is taken in chunks of rows, all such columns of
// a member chunk by chunk, so that the per-row terms of one chunk stay in the
// cache while every column reads them.
//
// A column of much more work than a range of columns (the column of a
// feature that nearly every row has, with many per-row terms) would hold up
// the pass on its own: where the caller allows it
// (prepare_with_rows with slices), it is cut into slices, each a task of its
// own that walks the whole column for a part of its per-row terms.
//
// Where the per-row terms of all rows would take more than the group budget
// (set_group_bytes), for_row_groups runs passes 1 and 3 group of rows by
// group of rows, so that the terms of one group are held at a time; every
// column still takes its segments in row order.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/thread_pool.h"
#include "data/column_copy.h"
#include "data/row_copy.h"

namespace tavorine::train {

class parallel_evaluation {
public:
    // Copies the `rows` rows (row(r) a range of (column, value) elements) by
    // column and splits both the rows and the columns among the pool's
    // members, the columns by non-zeros times weight(c). The instances are
    // the rows unless set_instances says otherwise. row_bytes: the bytes of
    // per-row terms that pass 3 reads.
    template <class RowAt, class Weight>
    void prepare(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row, std::size_t row_bytes,
                 Weight weight)
    {
        pool_ = &pool;
        row_copy_ = row_copy();
        copy_.build(pool, rows, columns, row);
        split(rows, columns, [&](std::size_t r) { return row(r).size(); }, row_bytes, weight, no_slices);
    }

    template <class RowAt>
    void prepare(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row, std::size_t row_bytes)
    {
        prepare(pool, rows, columns, row, row_bytes, [](std::size_t) { return 1; });
    }

    // As prepare, and keeps a compact copy of the rows too, for for_row_sums
    // and for callers that read rows():
    // the rows are copied first, copied(r) called once row r is (the caller
    // may free it), and the column copy made from the row copy.
    //
    // With `slices`, column c may be cut into at most slices(c) slices for
    // for_columns with `sliced`.
    template <class RowAt, class Copied, class Weight, class Slices>
    void prepare_with_rows(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row,
                           std::size_t row_bytes, Copied copied, Weight weight, Slices slices)
    {
        pool_ = &pool;
        row_copy_.build(pool, rows, columns, row, copied);
        row_copy_.visit([&](const auto& view) {
            copy_.build(
                pool, rows, columns, [&](std::size_t r) { return view.row(r); }, row_copy_.dictionary(),
                row_copy_.code_bytes(), [](const auto& e) { return e.code; });
        });
        split(rows, columns, [&](std::size_t r) { return row_copy_.row_size(r); }, row_bytes, weight, slices);
    }

    template <class RowAt, class Copied, class Weight>
    void prepare_with_rows(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row,
                           std::size_t row_bytes, Copied copied, Weight weight)
    {
        prepare_with_rows(pool, rows, columns, row, row_bytes, copied, weight, no_slices);
    }

    template <class RowAt, class Copied>
    void prepare_with_rows(thread_pool& pool, std::size_t rows, std::size_t columns, RowAt row,
                           std::size_t row_bytes, Copied copied)
    {
        prepare_with_rows(pool, rows, columns, row, row_bytes, copied, [](std::size_t) { return 1; });
    }

    // Instances that differ from the rows (the blocks of candidate data):
    // `n` of them, cost(i) the work of instance i.
    template <class Cost>
    void set_instances(std::size_t n, Cost cost)
    {
        instance_bounds_ = weighted_split(n, static_cast<int>(column_bounds_.size()) - 1, cost);
    }

    // The most bytes of per-row terms that the passes of for_row_groups hold
    // at once (0: all rows in one group); before prepare.
    void set_group_bytes(std::size_t bytes) { group_bytes_ = bytes; }
    // The bytes of per-row terms that one chunk of a long column covers
    // (the columns are taken chunk by chunk, so that the terms of a chunk
    // stay in the cache while all of them read it); before prepare. Each
    // chunk costs every column a new start of its streams, which costs more
    // than the cache saves where an element reads few bytes of terms.
    void set_chunk_bytes(std::size_t bytes) { chunk_bytes_ = bytes; }

    bool prepared() const { return pool_ != nullptr; }
    const column_copy& columns() const { return copy_; }
    const row_copy& rows() const { return row_copy_; }

    // body(begin, end): the member's range of instances (within the group,
    // in for_row_groups).
    template <class Body>
    void for_instances(Body&& body)
    {
        const std::vector<std::size_t>& bounds = in_group() && groups_ > 1 ? group_bounds_[group_] : instance_bounds_;
        for_parts(bounds, [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
    }

    // The rows in groups, where the instances are the rows: body(origin),
    // where origin is the group's first row, for each group in row order.
    // In body, for_instances takes the group's rows, and for_columns hands
    // out the group's segments with row numbers from origin on (so the
    // per-row terms need only the group's rows), calls start in the first
    // group and finish in the last.
    template <class Body>
    void for_row_groups(Body&& body)
    {
        for (group_ = 0; group_ != groups_; ++group_)
            body(group_ * group_rows_);
        group_ = no_group;
    }
    // The rows of a group, for the per-row terms; all rows outside for_row_groups.
    std::size_t group_rows() const { return groups_ > 1 ? group_rows_ : copy_.rows(); }

    // After prepare_with_rows, for objectives whose row term is one sum per
    // row: start(begin, end) for the member's range of rows, then for
    // each row r, sum_of(r) (a double&, which start sets) takes the sum of
    // term(column, value) over the row's elements added to it one by one in
    // order, then finish(begin, end). Rows are summed four side by side,
    // each in its own order, where they are long enough on average.
    template <class Start, class Sum, class Term, class Finish>
    void for_row_sums(Start&& start, Sum&& sum_of, Term&& term, Finish&& finish)
    {
        const bool side_by_side = row_copy_.size() >= long_segment * row_copy_.rows();
        row_copy_.visit([&](const auto& view) {
            for_parts(instance_bounds_, [&](std::size_t, std::size_t begin, std::size_t end) {
                start(begin, end);
                // Each lane takes the rows of its own quarter of the range (by
                // elements) in order, so that it reads the copy straight
                // through: a lane that jumps to a row further on starts a
                // stream from memory anew.
                std::size_t at[lanes_side_by_side], stop[lanes_side_by_side];
                const std::size_t first = view.begin(begin), size = view.begin(end) - first;
                for (int i = 0; i < lanes_side_by_side; ++i) {
                    at[i] = i == 0 ? begin : stop[i - 1];
                    const std::size_t target = first + size * static_cast<std::size_t>(i + 1) / lanes_side_by_side;
                    stop[i] = !side_by_side || i + 1 == lanes_side_by_side
                                  ? end
                                  : static_cast<std::size_t>(std::lower_bound(view.start + at[i], view.start + end,
                                                                              target) -
                                                             view.start);
                }
                sum_segments(
                    side_by_side, sum_of, [&](std::size_t k) { return term(view.column(k), view.value(k)); },
                    [&](lane& l) {
                        std::size_t& r = at[l.source];
                        for (const std::size_t last = stop[l.source]; r != last; ++r)
                            if (view.begin(r) != view.end(r)) {
                                l.c = r;
                                l.at = view.begin(r);
                                l.last = view.end(r);
                                l.sum = 0.0;
                                ++r;
                                return true;
                            }
                        return false;
                    });
                finish(begin, end);
            });
        });
    }

    // Runs task() once in the next pass, as the first of its tasks: work of
    // one thread that would otherwise follow the pass. The task must outlive
    // the pass.
    template <class Task>
    void beside(Task& task)
    {
        side_ = &task;
        side_call_ = [](void* t) { (*static_cast<Task*>(t))(); };
    }

    // body(begin, end): the member's range of columns.
    template <class Body>
    void for_column_ranges(Body&& body)
    {
        for_parts(column_bounds_, [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
    }

    // start(begin, end) once for the member's range of columns, then
    // segment(c, each) for the segments of each column in row order, where
    // each(f) calls f(row, value) for the segment's elements in order (and
    // may be called more than once), then finish(begin, end).
    //
    // With `sliced`, the columns cut into slices are left out of the ranges
    // (start and finish take the ranges between them) and handed out slice
    // by slice instead, each slice a task of its own, before the ranges:
    // sliced(c, s, n, first, last, each) for slice s of column c's n, with
    // each as above; first and last say whether start and finish would be
    // called now (for the slice's own part of the column).
    template <class Start, class Segment, class Finish, class Sliced>
    void for_columns(Start&& start, Segment&& segment, Finish&& finish, Sliced&& sliced)
    {
        const bool grouped = in_group() && groups_ > 1;
        const bool first = !in_group() || group_ == 0, last = !in_group() || group_ + 1 == groups_;
        const std::size_t origin = grouped ? group_ * group_rows_ : 0;
        const std::size_t limit = grouped ? std::min(origin + group_rows_, copy_.rows()) : copy_.rows();
        copy_.visit([&](const auto& view) {
            auto slice = [&](std::size_t task) {
                const column_slice& cs = slice_tasks_[task];
                sliced(cs.column, cs.slice, cs.slices, first, last, [&](auto&& f) {
                    slice_segments(view, cs.column, grouped, origin, limit, f);
                });
            };
            for_parts(
                column_bounds_,
                [&](std::size_t k, std::size_t begin, std::size_t end) {
                    if (first)
                        between_slices(begin, end, start);
                    if (grouped)
                        group_columns(view, begin, end, origin, limit, segment);
                    else
                        whole_columns(view, begin, end, segment);
                    for (tier& t : tiers_)
                        chunked_columns(view, t, k, segment, origin, limit);
                    if (last)
                        between_slices(begin, end, finish);
                },
                slice_tasks_.size(), slice);
        });
    }
    template <class Start, class Segment, class Finish>
    void for_columns(Start&& start, Segment&& segment, Finish&& finish)
    {
        for_columns(start, segment, finish, [](std::size_t, std::size_t, std::size_t, bool, bool, auto&&) {});
    }
    template <class Start, class Segment>
    void for_columns(Start&& start, Segment&& segment)
    {
        for_columns(start, segment, [](std::size_t, std::size_t) {});
    }

    // The scalar form of for_columns, for objectives whose column term is
    // one sum per column: start(begin, end), then for each segment of each
    // column c, in row order, sum_of(c) (a double&) takes the sum of the
    // segment's term(row, value) added to it one by one, then finish(begin,
    // end). Segments of four columns are summed side by side, each in its
    // own order, so that the adds of one column wait for no other's, where
    // the segments are long enough to pay for the switching.
    template <class Start, class Sum, class Term, class Finish>
    void for_column_sums(Start&& start, Sum&& sum_of, Term&& term, Finish&& finish)
    {
        copy_.visit([&](const auto& view) {
            for_parts(column_bounds_, [&](std::size_t k, std::size_t begin, std::size_t end) {
                start(begin, end);
                // Whole columns block by block: in a block each column has
                // one segment.
                for (std::size_t b = 0; b < view.blocks; ++b) {
                    std::size_t c = begin;
                    sum_column_segments(whole_long_, sum_of, view, view.block_base(b), term, [&](lane& l) {
                        for (; c != end; ++c) {
                            if (!whole_[c])
                                continue;
                            const std::size_t first = view.block_begin(c, b), last = view.block_end(c, b);
                            if (first != last) {
                                l.c = c;
                                l.at = first;
                                l.last = last;
                                l.sum = 0.0;
                                ++c;
                                return true;
                            }
                        }
                        return false;
                    });
                }
                for (tier& t : tiers_)
                    chunked_sums(view, t, k, sum_of, term);
                finish(begin, end);
            });
        });
    }

private:
    static constexpr auto no_slices = [](std::size_t) { return std::size_t(1); };

    // Splits the rows (row_size(r) their elements) and the columns among
    // the pool's members, cuts the columns of much work into slices, and
    // puts the columns' segments into tiers.
    template <class RowSize, class Weight, class Slices>
    void split(std::size_t rows, std::size_t columns, RowSize row_size, std::size_t row_bytes, Weight weight,
               Slices slices)
    {
        const int parts = pool_->size() == 1 ? 1 : pool_->size() * ranges_per_member;
        instance_bounds_ =
            weighted_split(rows, parts, [&](std::size_t r) { return static_cast<double>(row_size(r)) + 1; });
        auto cost = [&](std::size_t c) {
            return (static_cast<double>(copy_.column_size(c)) + 1) * static_cast<double>(weight(c));
        };
        // Columns of more than two ranges' share of the work, in slices of
        // about one range's share.
        std::vector<char> cut(columns, 0);
        sliced_columns_.clear();
        slice_tasks_.clear();
        if (parts > 1) {
            double total = 0;
            for (std::size_t c = 0; c < columns; ++c)
                total += cost(c);
            const double range = total / parts;
            for (std::size_t c = 0; c < columns; ++c) {
                const double w = cost(c);
                const std::size_t most = slices(c);
                if (w <= 2 * range || most < 2)
                    continue;
                const std::size_t n = std::min(most, static_cast<std::size_t>(std::ceil(w / range)));
                cut[c] = 1;
                sliced_columns_.push_back(c);
                for (std::size_t s = 0; s < n; ++s)
                    slice_tasks_.push_back({c, s, n});
            }
        }
        column_bounds_ = weighted_split(columns, parts, [&](std::size_t c) { return cut[c] ? 0.0 : cost(c); });

        // Long columns in chunks of about chunk_bytes_ of terms, the others
        // that have an element in every few chunks in chunks of about 1 MiB
        // (the terms of a chunk are shared by all columns), the rest whole.
        // A chunk is a power of two of rows, so it never straddles a block of
        // the column copy's row numbers.
        const std::size_t bytes = std::max<std::size_t>(row_bytes, 1);
        auto chunk_of = [&](std::size_t budget) {
            std::size_t r = column_view<unsigned short, double>::block_rows;
            while (r > 64 && r * bytes > budget)
                r /= 2;
            return r;
        };
        // Groups of a power of two of rows, so that none straddles a block
        // of the column copy's row numbers, and chunks that fit in a group.
        group_rows_ = std::max<std::size_t>(rows, 1);
        groups_ = 1;
        if (group_bytes_ != 0 && rows * bytes > group_bytes_) {
            group_rows_ = chunk_of(group_bytes_);
            groups_ = (rows + group_rows_ - 1) / group_rows_;
        }
        group_bounds_.clear();
        if (groups_ > 1)
            for (std::size_t g = 0; g != groups_; ++g) {
                const std::size_t origin = g * group_rows_, size = std::min(group_rows_, rows - origin);
                std::vector<std::size_t>& bounds = group_bounds_.emplace_back(weighted_split(
                    size, parts, [&](std::size_t r) { return static_cast<double>(row_size(origin + r)) + 1; }));
                for (std::size_t& b : bounds)
                    b += origin;
            }
        whole_cursors_.assign(groups_ > 1 ? columns : 0, 0);
        tiers_[0].rows = chunk_of(chunk_bytes_);
        tiers_[1].rows = chunk_of(std::size_t(1) << 20);
        if (groups_ > 1)
            for (tier& t : tiers_)
                t.rows = std::min(t.rows, group_rows_);
        const std::size_t small = (rows + tiers_[0].rows - 1) / tiers_[0].rows;
        const std::size_t large = (rows + tiers_[1].rows - 1) / tiers_[1].rows;
        for (tier& t : tiers_) {
            t.columns.clear();
            t.bounds.assign(static_cast<std::size_t>(parts) + 1, 0);
        }
        whole_.assign(columns, 1);
        for (std::size_t c : sliced_columns_)
            whole_[c] = 0;
        for (int k = 0; k < parts; ++k) {
            for (std::size_t c = column_bounds_[k]; c < column_bounds_[k + 1]; ++c) {
                if (cut[c])
                    continue;
                const std::size_t size = copy_.column_size(c);
                const int t = small > 1 && size >= 16 * small ? 0 : large > 1 && 4 * size >= large ? 1 : -1;
                if (t >= 0) {
                    tiers_[t].columns.push_back(c);
                    whole_[c] = 0;
                }
            }
            for (tier& t : tiers_)
                t.bounds[k + 1] = t.columns.size();
        }
        for (tier& t : tiers_) {
            t.cursors.assign(t.columns.size(), 0);
            std::size_t elements = 0;
            for (std::size_t c : t.columns)
                elements += copy_.column_size(c);
            const std::size_t chunks = (rows + t.rows - 1) / t.rows;
            t.long_segments = elements >= long_segment * chunks * t.columns.size() && !t.columns.empty();
        }
        std::size_t elements = 0, count = 0;
        for (std::size_t c = 0; c < columns; ++c)
            if (whole_[c]) {
                elements += copy_.column_size(c);
                ++count;
            }
        whole_long_ = count != 0 && elements >= long_segment * copy_.blocks() * count;
    }

    // A class of columns taken in chunks of `rows` rows, member by member
    // (bounds), and where each column stands in the current evaluation.
    struct tier {
        std::size_t rows = 1;
        std::vector<std::size_t> columns, bounds, cursors;
        // Whether its columns' segments are long, on average.
        bool long_segments = false;
    };
    // Segments of this many elements or more, on average, are summed side
    // by side (for_column_sums).
    static constexpr std::size_t long_segment = 32;

    // Row numbers are base + the view's (base may wrap around to hand out
    // row numbers relative to a group's first row).
    template <class View, class Segment>
    static void hand(const View& view, std::size_t c, std::size_t first, std::size_t last, std::size_t base,
                     Segment& segment)
    {
        segment(c, [&](auto&& f) {
            for (std::size_t i = first; i != last; ++i)
                f(base + view.rows[i], view.value(i));
        });
    }

    template <class View, class Segment>
    void whole_columns(const View& view, std::size_t begin, std::size_t end, Segment& segment) const
    {
        for (std::size_t c = begin; c != end; ++c) {
            if (!whole_[c])
                continue;
            for (std::size_t b = 0; b < view.blocks; ++b) {
                const std::size_t first = view.block_begin(c, b), last = view.block_end(c, b);
                if (first != last)
                    hand(view, c, first, last, view.block_base(b), segment);
            }
        }
    }

    // The whole columns' segments of rows [origin, limit), all in one block,
    // from where the group before left each column.
    template <class View, class Segment>
    void group_columns(const View& view, std::size_t begin, std::size_t end, std::size_t origin, std::size_t limit,
                       Segment& segment)
    {
        const std::size_t b = view.block_of(origin), base = view.block_base(b);
        for (std::size_t c = begin; c != end; ++c) {
            if (!whole_[c])
                continue;
            std::size_t& at = whole_cursors_[c];
            if (origin == base)
                at = view.block_begin(c, b);
            const std::size_t stop = view.end_below(c, b, at, limit);
            if (stop != at)
                hand(view, c, at, stop, base - origin, segment);
            at = stop;
        }
    }

    // For each chunk of the rows [row_begin, row_end) of tier t's columns of
    // part k, in row order: chunk(base, next), where next(c, first, last)
    // gives the segment [first, last) of the chunk of the next column c that
    // has one, and false once there is none, and base is what the view's row
    // numbers of the chunk add to, less row_begin. Each column's segments so
    // follow in row order, from where the walk over the rows before row_begin
    // left them.
    template <class View, class Chunk>
    void walk_chunks(const View& view, tier& t, std::size_t k, Chunk&& chunk, std::size_t row_begin,
                     std::size_t row_end)
    {
        const std::size_t first = t.bounds[k];
        const std::size_t last = t.bounds[k + 1];
        if (first == last)
            return;
        if (row_begin == 0)
            for (std::size_t j = first; j != last; ++j)
                t.cursors[j] = view.start[t.columns[j]];
        for (std::size_t r = row_begin; r < row_end; r += t.rows) {
            const std::size_t b = view.block_of(r), base = view.block_base(b) - row_begin;
            const std::size_t limit = std::min(r + t.rows, row_end);
            std::size_t j = first;
            chunk(base, [&](std::size_t& c, std::size_t& from, std::size_t& to) {
                for (; j != last; ++j) {
                    c = t.columns[j];
                    std::size_t& at = t.cursors[j];
                    const std::size_t stop = view.end_below(c, b, at, limit);
                    if (stop != at) {
                        from = at;
                        to = stop;
                        at = stop;
                        ++j;
                        return true;
                    }
                }
                return false;
            });
        }
    }

    template <class View, class Segment>
    void chunked_columns(const View& view, tier& t, std::size_t k, Segment& segment, std::size_t row_begin,
                         std::size_t row_end)
    {
        walk_chunks(
            view, t, k,
            [&](std::size_t base, auto&& next) {
                for (std::size_t c, first, last; next(c, first, last);)
                    hand(view, c, first, last, base, segment);
            },
            row_begin, row_end);
    }

    // One column's or row's segment being summed: its elements [at, last),
    // and the lane (0 ... lanes_side_by_side - 1) that holds it.
    struct lane {
        std::size_t c, at, last;
        double sum;
        int source;
    };
    static constexpr int lanes_side_by_side = 4;

    // Adds the next `steps` terms of each of N lanes to its sum, each
    // lane's in order. Each lane has its own index, stepped four at a time
    // (the terms of one step at fixed offsets from it), so that the loop
    // keeps every index and sum in a register.
    template <int N, class TermAt>
    static void step_lanes(lane* lanes, std::size_t steps, TermAt& term_at)
    {
        std::size_t k[N];
        double s[N];
        for (int i = 0; i < N; ++i) {
            k[i] = lanes[i].at;
            s[i] = lanes[i].sum;
        }
        for (const std::size_t stop = k[0] + (steps & ~std::size_t(3)); k[0] != stop;) {
            for (std::size_t j = 0; j != 4; ++j)
                for (int i = 0; i < N; ++i)
                    s[i] += term_at(k[i] + j);
            for (int i = 0; i < N; ++i)
                k[i] += 4;
        }
        for (std::size_t j = 0; j != (steps & 3); ++j)
            for (int i = 0; i < N; ++i)
                s[i] += term_at(k[i] + j);
        for (int i = 0; i < N; ++i)
            lanes[i].sum = s[i];
    }

    // Sums the segments that next(lane&) gives (each of its own column or
    // row), side by side: sum_of(c) of each segment's column or row
    // receives the segment's terms term_at(k) in order. A lane whose
    // segment ends takes its next one from next(), which may hand each lane
    // (by its source) segments of its own; lanes left without one drop out
    // and the others go on side by side.
    template <class Sum, class TermAt, class Next>
    static void interleave(Sum& sum_of, TermAt&& term_at, Next&& next)
    {
        constexpr int W = lanes_side_by_side;
        lane lanes[W];
        auto fill = [&](lane& l) {
            if (!next(l))
                return false;
            l.sum = sum_of(l.c);
            return true;
        };
        int n = 0;
        for (int i = 0; i < W; ++i) {
            lanes[n].source = i;
            if (fill(lanes[n]))
                ++n;
        }
        while (n != 0) {
            std::size_t steps = lanes[0].last - lanes[0].at;
            for (int i = 1; i < n; ++i)
                steps = std::min(steps, lanes[i].last - lanes[i].at);
            static_assert(W == 4);
            if (n == 4)
                step_lanes<4>(lanes, steps, term_at);
            else if (n == 3)
                step_lanes<3>(lanes, steps, term_at);
            else if (n == 2)
                step_lanes<2>(lanes, steps, term_at);
            else
                step_lanes<1>(lanes, steps, term_at);
            // Finished lanes hand in their sums and take their next segments.
            int live = 0;
            for (int i = 0; i < n; ++i) {
                lane& l = lanes[i];
                l.at += steps;
                if (l.at == l.last) {
                    sum_of(l.c) = l.sum;
                    if (!fill(l))
                        continue;
                }
                lanes[live++] = l;
            }
            n = live;
        }
    }

    template <class Sum, class TermAt, class Next>
    static void sum_segments(bool side_by_side, Sum& sum_of, TermAt&& term_at, Next&& next)
    {
        if (side_by_side)
            return interleave(sum_of, term_at, next);
        lane l;
        l.source = 0;
        while (next(l)) {
            double s = sum_of(l.c);
            for (std::size_t j = l.at; j != l.last; ++j)
                s += term_at(j);
            sum_of(l.c) = s;
        }
    }

    // sum_segments over the segments of a column copy's view in the block at
    // `base`, whose elements' terms are term(row, value). The first block
    // (all of them up to 65536 rows) adds no base to every row.
    template <class View, class Sum, class Term, class Next>
    static void sum_column_segments(bool side_by_side, Sum& sum_of, const View& view, std::size_t base, Term& term,
                                    Next&& next)
    {
        if (base == 0)
            sum_segments(side_by_side, sum_of, [&](std::size_t k) { return term(view.rows[k], view.value(k)); }, next);
        else
            sum_segments(
                side_by_side, sum_of, [&](std::size_t k) { return term(base + view.rows[k], view.value(k)); }, next);
    }

    template <class View, class Sum, class Term>
    void chunked_sums(const View& view, tier& t, std::size_t k, Sum& sum_of, Term& term)
    {
        walk_chunks(
            view, t, k,
            [&](std::size_t base, auto&& next) {
                sum_column_segments(t.long_segments, sum_of, view, base, term, [&](lane& l) {
                    std::size_t c, first, last;
                    if (!next(c, first, last))
                        return false;
                    l.c = c;
                    l.at = first;
                    l.last = last;
                    l.sum = 0.0;
                    return true;
                });
            },
            0, copy_.rows());
    }

    // A slice of a column cut into slices.
    struct column_slice {
        std::size_t column, slice, slices;
    };

    // f(row, value) for the elements of column c within the group's rows
    // [origin, limit) (all in one block, row numbers from origin on) or,
    // outside groups, for all of them, in row order.
    template <class View, class F>
    static void slice_segments(const View& view, std::size_t c, bool grouped, std::size_t origin,
                               std::size_t limit, F& f)
    {
        auto each = [&](std::size_t first, std::size_t last, std::size_t base) {
            for (std::size_t i = first; i != last; ++i)
                f(base + view.rows[i], view.value(i));
        };
        if (!grouped) {
            for (std::size_t b = 0; b < view.blocks; ++b)
                each(view.block_begin(c, b), view.block_end(c, b), view.block_base(b));
            return;
        }
        const std::size_t b = view.block_of(origin), base = view.block_base(b);
        const std::size_t first = view.end_below(c, b, view.block_begin(c, b), origin);
        each(first, view.end_below(c, b, first, limit), base - origin);
    }

    // f(a, b) for the non-empty ranges of [begin, end) between the columns
    // cut into slices.
    template <class F>
    void between_slices(std::size_t begin, std::size_t end, F& f) const
    {
        auto c = std::lower_bound(sliced_columns_.begin(), sliced_columns_.end(), begin);
        for (; c != sliced_columns_.end() && *c < end; ++c) {
            if (begin != *c)
                f(begin, *c);
            begin = *c + 1;
        }
        if (begin != end)
            f(begin, end);
    }

    // body(k, begin, end) for the non-empty ranges of `bounds`, after the
    // side task and `extra` tasks extra_task(0 ... extra - 1).
    template <class Body>
    void for_parts(const std::vector<std::size_t>& bounds, Body&& body)
    {
        for_parts(bounds, body, 0, [](std::size_t) {});
    }
    template <class Body, class Extra>
    void for_parts(const std::vector<std::size_t>& bounds, Body&& body, std::size_t extra, Extra&& extra_task)
    {
        void* const side = std::exchange(side_, nullptr);
        const std::size_t first = (side ? 1 : 0) + extra;
        pool_->run_tasks(bounds.size() - 1 + first, [&](std::size_t task) {
            if (task < first) {
                if (side && task == 0)
                    return side_call_(side);
                return extra_task(task - (side ? 1 : 0));
            }
            const std::size_t k = task - first;
            const std::size_t begin = bounds[k];
            const std::size_t end = bounds[k + 1];
            if (begin != end)
                body(k, begin, end);
        });
    }

    static constexpr int ranges_per_member = 16;
    static constexpr std::size_t no_group = std::size_t(-1);
    bool in_group() const { return group_ != no_group; }

    thread_pool* pool_ = nullptr;
    column_copy copy_;
    row_copy row_copy_;
    std::vector<std::size_t> instance_bounds_, column_bounds_;
    tier tiers_[2];
    std::vector<char> whole_;
    bool whole_long_ = false;
    // The row groups: their rows (a power of two where there are several),
    // the instances' bounds in each, the group that for_row_groups is at, and
    // where each whole column's segments stand.
    std::size_t group_bytes_ = 0, group_rows_ = 1, groups_ = 1, group_ = no_group;
    std::size_t chunk_bytes_ = std::size_t(64) << 10;
    std::vector<std::vector<std::size_t>> group_bounds_;
    std::vector<std::size_t> whole_cursors_;
    void* side_ = nullptr;
    void (*side_call_)(void*) = nullptr;
    // The columns cut into slices (in order) and their slices.
    std::vector<std::size_t> sliced_columns_;
    std::vector<column_slice> slice_tasks_;
};

}  // namespace tavorine::train
