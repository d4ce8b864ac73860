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
// The scores of an instance read x only. Every element of g receives its
// additions in instance order, then within an instance in the order of its
// elements: that order fixes the bits, and every layout keeps it.

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "data/feature_generator.h"
#include "train/alternatives.h"
#include "train/dense_kernels.h"
#include "train/sparse_pair_index.h"

namespace tavorine::train {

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
};

// Attribute-outer order keeps each label's sum in attribute order.
template <class D>
class dense_generation_layout : public in_place_layout {
public:
    using instance_type = typename D::instance_type;

    void bind(const D& data) { L_ = data.generator.num_labels; }

    int size(const instance_type&) const { return L_; }
    int truth(const instance_type& inst) const { return inst.label; }

    void scores(const instance_type& inst, double* s) const { kernels_.scores(inst.begin(), inst.end(), x_, s, L_); }

    void add_gradient(const instance_type& inst, const double* p)
    {
        kernels_.gradient(inst.begin(), inst.end(), p, g_, L_);
    }

private:
    dense_kernels kernels_;
    int L_ = 0;
};

// The weights and gradients are gathered into the order of the
// attribute-major pair list, so that an attribute's labels are read and
// updated in one contiguous run instead of at scattered feature identifiers,
// and scattered back at the end.
template <class D>
class sparse_generation_layout {
public:
    using instance_type = typename D::instance_type;

    void bind(const D& data)
    {
        L_ = data.generator.num_labels;
        index_.build(data.generator);
    }

    void start(const double* x, double* g, std::span<const double> observed)
    {
        g_ = g;
        const std::size_t F = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        slots_.resize(F);
        slot* const w = slots_.data();
        for (std::size_t k = 0; k < F; ++k) {
            const int f = pairs[k].feature;
            w[k] = {x[f], -observed[f]};
        }
    }

    int size(const instance_type&) const { return L_; }
    int truth(const instance_type& inst) const { return inst.label; }

    void scores(const instance_type& inst, double* s) const
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const int* const offsets = index_.offsets();
        const slot* const w = slots_.data();
        for (const auto& e : inst) {
            const double v = e.second;
            for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                s[pairs[k].label] += w[k].x * v;
        }
    }

    void add_gradient(const instance_type& inst, const double* p)
    {
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const int* const offsets = index_.offsets();
        slot* const w = slots_.data();
        for (const auto& e : inst) {
            const double v = e.second;
            for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                w[k].g += p[pairs[k].label] * v;
        }
    }

    void finish()
    {
        const std::size_t F = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const slot* const w = slots_.data();
        for (std::size_t k = 0; k < F; ++k)
            g_[pairs[k].feature] = w[k].g;
    }

private:
    struct slot {
        double x, g;
    };
    sparse_pair_index index_;
    std::vector<slot> slots_;
    int L_ = 0;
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
