#pragma once
// Where the multi-class objective finds an instance's weights, in the three
// layouts of the data: candidates (each with its own features), labels by
// dense generation (feature a * L + l) and labels by sparse generation (only
// the pairs that exist). One evaluation of the objective is
//
//   start(x, g, observed)          g = -observed; x are the weights to score
//   for every training instance:
//     scores(instance, s)          s[j] = the score of alternative j
//                                  (s: size(instance) zeros on entry)
//     softmax of s                 (train/softmax.h), s becomes p
//     add_gradient(instance, p)    g += p[j] x the features of alternative j
//   finish()                       g holds the gradient
//
// score_at(x) instead of start() readies scores() alone, for other weights.
// The label layouts also score an instance from other elements of the same
// values: scores(instance, e, first, last, s) with the elements [first, last)
// of `e` (a compact row copy's view of the instance's row).
//
// The scores of an instance read x only. Every element of g receives its
// additions in instance order, then within an instance in the order of its
// elements: that order fixes the bits, and every layout keeps it.
//
// The column form, for the parallel objective (train/parallel_evaluation.h),
// adds the same terms column by column: the rows are the training instances
// (the candidates of the training instances for candidate data), the columns
// are the attributes (the features), and p holds the probabilities of every
// row, row_size() per row. Each call covers a range of columns of its own:
//
//   column_weight(c)                   the work of one element of column c
//   aim(x, g)                          on one thread, before the passes
//   gather(observed, a, b)             if gathers: what the scores read
//   (the scores and softmax of every instance, as above)
//   start_columns(observed, a, b)      g of the columns [a, b) = -observed
//   add_column(c, p, each)             each(f) gives column c's next (row,
//                                      value) elements in row order to f
//     or, where a column's gradient is one sum,
//   column_sum(c) += column_term(p, row, value) in row order
//   finish_columns(a, b)               g of [a, b) holds the gradient
//   column_features(a, b, f)           f(first, last) for the ranges of
//                                      features that the columns [a, b) own
//
// The label layouts also take a column in slices, each of its own: column c
// has column_slots(c) slots (the features of its run), and a slice, slots
// [s0, s1), takes start_slice(observed, c, s0, s1), add_column_slice(c, s0,
// s1, p, each), finish_slice(c, s0, s1) and slice_features(c, s0, s1, f) in
// the place of the calls above.

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/feature_generator.h"
#include "train/alternatives.h"
#include "train/dense_kernels.h"
#include "train/sparse_pair_index.h"

namespace tavorine::train {

// An instance's own elements, as the kernels read them.
template <class Instance>
auto elements_of(const Instance& inst)
{
    return element_array<std::remove_cvref_t<decltype(*inst.begin())>>{inst.begin()};
}

// The layouts that score with x and add into g where they stand.
class in_place_layout {
public:
    void start(const double* x, double* g, std::span<const double> observed)
    {
        x_ = x;
        g_ = g;
        for (std::size_t i = 0; i < observed.size(); ++i)
            g[i] = -observed[i];
    }

    void finish() {}

    void score_at(const double* x) { x_ = x; }

    void aim(const double* x, double* g)
    {
        x_ = x;
        g_ = g;
    }
    // The work of one element of column c, relative to the others.
    double column_weight(std::size_t) const { return 1; }
    static constexpr bool gathers = false;
    void gather(std::span<const double>, std::size_t, std::size_t) {}
    void finish_columns(std::size_t, std::size_t) {}

protected:
    const double* x_ = nullptr;
    double* g_ = nullptr;
};

template <class D>
class candidate_layout : public in_place_layout {
public:
    using instance_type = typename D::instance_type;

    void bind(const D&) {}

    int size(const instance_type& inst) const { return static_cast<int>(inst.candidates.size()); }
    int truth(const instance_type& inst) const { return inst.truth; }

    void scores(const instance_type& inst, double* s) const
    {
        const double* const x = x_;
        const int K = size(inst);
        for (int j = 0; j < K; ++j) {
            double v = 0.0;
            for (const auto& e : inst.candidates[j])
                v += x[e.first] * e.second;
            s[j] = v;
        }
    }

    void add_gradient(const instance_type& inst, const double* p)
    {
        double* const g = g_;
        const int K = size(inst);
        for (int j = 0; j < K; ++j)
            for (const auto& e : inst.candidates[j])
                g[e.first] += p[j] * e.second;
    }

    std::size_t row_size() const { return 1; }
    void start_columns(std::span<const double> observed, std::size_t a, std::size_t b)
    {
        for (std::size_t c = a; c != b; ++c)
            g_[c] = -observed[c];
    }
    // A column's gradient is one sum: g[c] += p[row] * v in row order.
    double& column_sum(std::size_t c) { return g_[c]; }
    template <class F>
    void column_features(std::size_t a, std::size_t b, F&& f) const
    {
        f(a, b);
    }
    static double column_term(const double* p, std::size_t r, double v) { return p[r] * v; }
};

// Attribute-outer order keeps each label's sum in attribute order.
template <class D>
class dense_generation_layout : public in_place_layout {
public:
    using instance_type = typename D::instance_type;

    void bind(const D& data) { L_ = data.generator.num_labels; }

    int size(const instance_type&) const { return L_; }
    int truth(const instance_type& inst) const { return inst.label; }

    void scores(const instance_type& inst, double* s) const { scores(inst, elements_of(inst), 0, inst.size(), s); }
    template <class Elements>
    void scores(const instance_type&, Elements e, std::size_t first, std::size_t last, double* s) const
    {
        kernels_.scores(e, first, last, x_, s, L_, dense_rows{L_});
    }

    void add_gradient(const instance_type& inst, const double* p)
    {
        kernels_.gradient(elements_of(inst), 0, inst.size(), p, g_, L_, dense_rows{L_});
    }

    std::size_t row_size() const { return static_cast<std::size_t>(L_); }
    void start_columns(std::span<const double> observed, std::size_t a, std::size_t b)
    {
        const std::size_t L = row_size();
        for (std::size_t k = a * L; k != b * L; ++k)
            g_[k] = -observed[k];
    }
    // The labels of attribute c: g[c * L + l] += p[row * L + l] * v.
    template <class Each>
    void add_column(std::size_t c, const double* p, Each&& each)
    {
        const std::size_t L = row_size();
        dense_column_gradient(g_ + c * L, p, L, each);
    }
    template <class F>
    void column_features(std::size_t a, std::size_t b, F&& f) const
    {
        f(a * row_size(), b * row_size());
    }

    std::size_t column_slots(std::size_t) const { return row_size(); }
    void start_slice(std::span<const double> observed, std::size_t c, std::size_t s0, std::size_t s1)
    {
        const std::size_t L = row_size();
        for (std::size_t k = c * L + s0; k != c * L + s1; ++k)
            g_[k] = -observed[k];
    }
    template <class Each>
    void add_column_slice(std::size_t c, std::size_t s0, std::size_t s1, const double* p, Each&& each)
    {
        const std::size_t L = row_size();
        dense_column_gradient(g_ + c * L + s0, p + s0, s1 - s0, L, each);
    }
    void finish_slice(std::size_t, std::size_t, std::size_t) {}
    template <class F>
    void slice_features(std::size_t c, std::size_t s0, std::size_t s1, F&& f) const
    {
        f(c * row_size() + s0, c * row_size() + s1);
    }

private:
    dense_kernels kernels_;
    int L_ = 0;
};

// The weights and gradients are gathered into the slots of the pair index
// (train/sparse_pair_index.h), so that an attribute's labels are read and
// updated in one contiguous run instead of at scattered feature identifiers,
// and scattered back at the end. Consecutive elements of attributes with
// full runs go through the dense kernels; the others visit their pairs. The
// slots of missing pairs hold the weight 0 and a gradient nobody reads.
template <class D>
class sparse_generation_layout {
public:
    using instance_type = typename D::instance_type;

    void bind(const D& data)
    {
        L_ = data.generator.num_labels;
        index_.build(data.generator);
        every_run_full_ = true;
        for (int a = 0; a < data.generator.num_attributes; ++a)
            every_run_full_ = every_run_full_ && index_.full(a);
        first_ = data.instances.data();
        full_prefix_.resize(data.instances.size());
        for (std::size_t i = 0; i < data.instances.size(); ++i) {
            const instance_type& inst = data.instances[i];
            const auto* e = inst.begin();
            while (e != inst.end() && index_.full(e->first))
                ++e;
            full_prefix_[i] = static_cast<std::size_t>(e - inst.begin());
        }
    }

    void start(const double* x, double* g, std::span<const double> observed)
    {
        g_ = g;
        score_at(x);
        const std::size_t K = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        gs_.resize(K);
        for (std::size_t k = 0; k < K; ++k) {
            const int f = pairs[k].feature;
            gs_[k] = f >= 0 ? -observed[f] : 0.0;
        }
    }

    void score_at(const double* x)
    {
        const std::size_t K = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        xs_.resize(K);
        for (std::size_t k = 0; k < K; ++k) {
            const int f = pairs[k].feature;
            xs_[k] = f >= 0 ? x[f] : 0.0;
        }
    }

    int size(const instance_type&) const { return L_; }
    int truth(const instance_type& inst) const { return inst.label; }

    void scores(const instance_type& inst, double* s) const { scores(inst, elements_of(inst), 0, inst.size(), s); }
    template <class Elements>
    void scores(const instance_type& inst, Elements e, std::size_t first, std::size_t last, double* s) const
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const std::size_t* const offsets = index_.offsets();
        const double* const x = xs_.data();
        for_runs(inst, e, first, last, [&](std::size_t from, std::size_t to, auto rows) {
            kernels_.scores(e, from, to, x, s, L_, rows);
        }, [&](std::size_t a, double v) {
            for (std::size_t k = offsets[a], end = offsets[a + 1]; k != end; ++k)
                s[pairs[k].label] += x[k] * v;
        });
    }

    void add_gradient(const instance_type& inst, const double* p)
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const std::size_t* const offsets = index_.offsets();
        double* const g = gs_.data();
        const auto e = elements_of(inst);
        for_runs(inst, e, 0, inst.size(), [&](std::size_t from, std::size_t to, auto rows) {
            kernels_.gradient(e, from, to, p, g, L_, rows);
        }, [&](std::size_t a, double v) {
            for (std::size_t k = offsets[a], end = offsets[a + 1]; k != end; ++k)
                g[k] += p[pairs[k].label] * v;
        });
    }

    void finish()
    {
        const std::size_t K = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const double* const g = gs_.data();
        for (std::size_t k = 0; k < K; ++k)
            if (pairs[k].feature >= 0)
                g_[pairs[k].feature] = g[k];
    }

    // The column form: the pairs of the attributes [a, b) are theirs alone,
    // and so are the pairs' features.
    void aim(const double* x, double* g)
    {
        x_ = x;
        g_ = g;
        xs_.resize(index_.size());
        gs_.resize(index_.size());
    }
    std::size_t row_size() const { return static_cast<std::size_t>(L_); }
    double column_weight(std::size_t c) const
    {
        return 1 + static_cast<double>(index_.offsets()[c + 1] - index_.offsets()[c]);
    }
    static constexpr bool gathers = true;
    void gather(std::span<const double> observed, std::size_t a, std::size_t b)
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const std::size_t* const offsets = index_.offsets();
        for (std::size_t k = offsets[a], end = offsets[b]; k != end; ++k) {
            const int f = pairs[k].feature;
            xs_[k] = f >= 0 ? x_[f] : 0.0;
            gs_[k] = f >= 0 ? -observed[f] : 0.0;
        }
    }
    void start_columns(std::span<const double>, std::size_t, std::size_t) {}
    template <class Each>
    void add_column(std::size_t c, const double* __restrict p, Each&& each)
    {
        add_column_slice(c, 0, column_slots(c), p, each);
    }
    void finish_columns(std::size_t a, std::size_t b) { finish_slots(index_.offsets()[a], index_.offsets()[b]); }
    template <class F>
    void column_features(std::size_t a, std::size_t b, F&& f) const
    {
        slot_features(index_.offsets()[a], index_.offsets()[b], f);
    }

    // A slice of a column's run: a full run's labels [s0, s1), a short
    // run's pairs [s0, s1).
    std::size_t column_slots(std::size_t c) const { return index_.offsets()[c + 1] - index_.offsets()[c]; }
    void start_slice(std::span<const double>, std::size_t, std::size_t, std::size_t) {}
    template <class Each>
    void add_column_slice(std::size_t c, std::size_t s0, std::size_t s1, const double* __restrict p, Each&& each)
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const std::size_t first = index_.offsets()[c] + s0, last = index_.offsets()[c] + s1;
        const std::size_t L = row_size();
        if (index_.full(static_cast<int>(c))) {
            dense_column_gradient(gs_.data() + first, p + s0, s1 - s0, L, each);
            return;
        }
        double* const g = gs_.data();
        each([&](std::size_t r, double v) {
            const double* pr = p + r * L;
            for (std::size_t k = first; k != last; ++k)
                g[k] += pr[pairs[k].label] * v;
        });
    }
    void finish_slice(std::size_t c, std::size_t s0, std::size_t s1)
    {
        finish_slots(index_.offsets()[c] + s0, index_.offsets()[c] + s1);
    }
    template <class F>
    void slice_features(std::size_t c, std::size_t s0, std::size_t s1, F&& f) const
    {
        slot_features(index_.offsets()[c] + s0, index_.offsets()[c] + s1, f);
    }

private:
    // The gradient of the slots [first, last) into g.
    void finish_slots(std::size_t first, std::size_t last)
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        for (std::size_t k = first; k != last; ++k)
            if (pairs[k].feature >= 0)
                g_[pairs[k].feature] = gs_[k];
    }
    template <class F>
    void slot_features(std::size_t first, std::size_t last, F& f) const
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        for (std::size_t k = first; k != last; ++k)
            if (pairs[k].feature >= 0)
                f(static_cast<std::size_t>(pairs[k].feature), static_cast<std::size_t>(pairs[k].feature) + 1);
    }

    struct run_rows {
        const std::size_t* offsets;
        std::size_t operator()(std::size_t a) const { return offsets[a]; }
    };

    // For the elements [first, last) of `e`, those of instance `inst`:
    // dense(from, to, rows) for each stretch of elements with full runs, and
    // short_run(attribute, value) for every other element, in the order of
    // the elements. When every attribute has a full run, attribute a's starts
    // at a * L.
    template <class Elements, class Dense, class Short>
    void for_runs(const instance_type& inst, Elements e, std::size_t first, std::size_t last, Dense&& dense,
                  Short&& short_run) const
    {
        if (every_run_full_)
            return dense(first, last, dense_rows{L_});
        const run_rows rows{index_.offsets()};
        auto full = [&](std::size_t k) { return index_.full(static_cast<int>(e.column(k))); };
        std::size_t k = first + full_prefix_[static_cast<std::size_t>(&inst - first_)];
        if (k != first)
            dense(first, k, rows);
        while (k != last) {
            for (; k != last && !full(k); ++k)
                short_run(e.column(k), e.value(k));
            const std::size_t from = k;
            while (k != last && full(k))
                ++k;
            if (from != k)
                dense(from, k, rows);
        }
    }

    sparse_pair_index index_;
    // For every instance of the bound data set (by its place in the
    // instances), how many of its first elements have full runs: on data
    // whose pairs are dense that is all of them, and they go to the kernels
    // at once.
    const instance_type* first_ = nullptr;
    std::vector<std::size_t> full_prefix_;
    bool every_run_full_ = false;
    dense_kernels kernels_;
    std::vector<double> xs_, gs_;
    int L_ = 0;
    const double* x_ = nullptr;
    double* g_ = nullptr;
};

template <class D>
inline constexpr bool is_dense_generation_v = requires(const D& d) {
    requires std::is_same_v<std::remove_cvref_t<decltype(d.generator)>, dense_feature_generator_base<int, int, int>>;
};

// The layout of a data set's type.
template <class D>
using softmax_layout_t =
    std::conditional_t<is_candidate_data_v<D>, candidate_layout<D>,
                       std::conditional_t<is_dense_generation_v<D>, dense_generation_layout<D>,
                                          sparse_generation_layout<D>>>;

}  // namespace tavorine::train
