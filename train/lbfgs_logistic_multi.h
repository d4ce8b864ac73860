#pragma once
// Softmax (maximum-entropy) logistic regression by L-BFGS for multi-class data
// (alternatives = labels, features from the generator) and candidate data
// (alternatives = the candidates of an instance). Instance weights play no
// part here: every training instance counts once.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <ostream>
#include <vector>

#include "classify/linear_multi.h"
#include "common/math_core.h"
#include "data/feature_generator.h"
#include "train/evaluate_holdout.h"
#include "train/lbfgs_base.h"

namespace tavorine::train {

namespace detail {

// Dense generation: the L features of attribute a are a * L ... a * L + L-1,
// so scoring adds x[a * L + l] * v to s[l], and the gradient adds p[l] * v to
// g[a * L + l], for a block of labels at once. The scores of up to four
// vectors of labels stay in registers over all attributes of the instance.
// Each sum keeps its order (attribute by attribute), and no multiply is fused
// with its addition, so every form gives the same bits as a plain loop.
#define TAVORINE_DENSE_KERNELS(ATTRIBUTES, SUFFIX, W)                                                          \
    template <int NV, int REST, class Element>                                                                 \
    ATTRIBUTES void dense_block##SUFFIX(const Element* first, const Element* last, const double* x, int L,     \
                                        int l0, double* s)                                                     \
    {                                                                                                          \
        typedef double vec __attribute__((vector_size(W * sizeof(double))));                                  \
        vec acc[NV > 0 ? NV : 1] = {};                                                                         \
        double rest[REST > 0 ? REST : 1] = {};                                                                 \
        for (; first != last; ++first) {                                                                       \
            const double* xa = x + static_cast<std::size_t>(first->first) * L + l0;                           \
            const double v = first->second;                                                                    \
            if constexpr (NV > 0)                                                                              \
                for (int k = 0; k < NV; ++k) {                                                                 \
                    vec xv;                                                                                    \
                    std::memcpy(&xv, xa + k * W, sizeof xv);                                                   \
                    acc[k] += xv * v;                                                                          \
                }                                                                                              \
            for (int r = 0; r < REST; ++r)                                                                     \
                rest[r] += xa[NV * W + r] * v;                                                                 \
        }                                                                                                      \
        if constexpr (NV > 0)                                                                                  \
            for (int k = 0; k < NV; ++k)                                                                       \
                std::memcpy(s + l0 + k * W, &acc[k], sizeof acc[k]);                                           \
        for (int r = 0; r < REST; ++r)                                                                         \
            s[l0 + NV * W + r] = rest[r];                                                                      \
    }                                                                                                          \
    template <int NV, class Element>                                                                           \
    ATTRIBUTES void dense_rest##SUFFIX(const Element* first, const Element* last, const double* x, int L,      \
                                       int l0, int rest, double* s)                                            \
    {                                                                                                          \
        switch (rest) {                                                                                        \
        case 0: return dense_block##SUFFIX<NV, 0>(first, last, x, L, l0, s);                                   \
        case 1: return dense_block##SUFFIX<NV, 1>(first, last, x, L, l0, s);                                   \
        case 2: return dense_block##SUFFIX<NV, 2 % W>(first, last, x, L, l0, s);                               \
        default: return dense_block##SUFFIX<NV, 3 % W>(first, last, x, L, l0, s);                              \
        }                                                                                                      \
    }                                                                                                          \
    /* s[0 .. L-1] = the scores; s need not be cleared. */                                                     \
    template <class Element>                                                                                   \
    ATTRIBUTES void dense_scores##SUFFIX(const Element* first, const Element* last, const double* x,           \
                                         double* s, int L)                                                     \
    {                                                                                                          \
        constexpr int chunk = 4 * W;                                                                           \
        int l0 = 0;                                                                                            \
        for (; l0 + chunk <= L; l0 += chunk)                                                                   \
            dense_block##SUFFIX<4, 0>(first, last, x, L, l0, s);                                               \
        const int width = L - l0;                                                                              \
        switch (width / W) {                                                                                   \
        case 0: return dense_rest##SUFFIX<0>(first, last, x, L, l0, width % W, s);                             \
        case 1: return dense_rest##SUFFIX<1>(first, last, x, L, l0, width % W, s);                             \
        case 2: return dense_rest##SUFFIX<2>(first, last, x, L, l0, width % W, s);                             \
        default: return dense_rest##SUFFIX<3>(first, last, x, L, l0, width % W, s);                            \
        }                                                                                                      \
    }                                                                                                          \
    /* g[a * L + l] += p[l] * v for the labels l0 ... of one block, p held in registers. */                  \
    template <int NV, int REST, class Element>                                                                 \
    ATTRIBUTES void dense_gradient_block##SUFFIX(const Element* first, const Element* last, const double* p,   \
                                                 double* g, int L, int l0)                                     \
    {                                                                                                          \
        typedef double vec __attribute__((vector_size(W * sizeof(double))));                                  \
        vec pv[NV > 0 ? NV : 1];                                                                               \
        double pr[REST > 0 ? REST : 1];                                                                        \
        if constexpr (NV > 0)                                                                                  \
            for (int k = 0; k < NV; ++k)                                                                       \
                std::memcpy(&pv[k], p + l0 + k * W, sizeof pv[k]);                                             \
        for (int r = 0; r < REST; ++r)                                                                         \
            pr[r] = p[l0 + NV * W + r];                                                                        \
        for (; first != last; ++first) {                                                                       \
            double* ga = g + static_cast<std::size_t>(first->first) * L + l0;                                 \
            const double v = first->second;                                                                    \
            if constexpr (NV > 0)                                                                              \
                for (int k = 0; k < NV; ++k) {                                                                 \
                    vec gv;                                                                                    \
                    std::memcpy(&gv, ga + k * W, sizeof gv);                                                   \
                    gv += pv[k] * v;                                                                           \
                    std::memcpy(ga + k * W, &gv, sizeof gv);                                                   \
                }                                                                                              \
            for (int r = 0; r < REST; ++r)                                                                     \
                ga[NV * W + r] += pr[r] * v;                                                                   \
        }                                                                                                      \
    }                                                                                                          \
    template <int NV, class Element>                                                                           \
    ATTRIBUTES void dense_gradient_rest##SUFFIX(const Element* first, const Element* last, const double* p,    \
                                                double* g, int L, int l0, int rest)                            \
    {                                                                                                          \
        switch (rest) {                                                                                        \
        case 0: return dense_gradient_block##SUFFIX<NV, 0>(first, last, p, g, L, l0);                          \
        case 1: return dense_gradient_block##SUFFIX<NV, 1>(first, last, p, g, L, l0);                          \
        case 2: return dense_gradient_block##SUFFIX<NV, 2 % W>(first, last, p, g, L, l0);                      \
        default: return dense_gradient_block##SUFFIX<NV, 3 % W>(first, last, p, g, L, l0);                     \
        }                                                                                                      \
    }                                                                                                          \
    /* The gradient of one instance: p[l] * v into g[a * L + l]. Every g   */                                 \
    /* element gets its additions in attribute order, as in a plain loop. */                                  \
    template <class Element>                                                                                   \
    ATTRIBUTES void dense_gradient##SUFFIX(const Element* first, const Element* last,                          \
                                           const double* __restrict p, double* __restrict g, int L)            \
    {                                                                                                          \
        constexpr int chunk = 4 * W;                                                                           \
        int l0 = 0;                                                                                            \
        for (; l0 + chunk <= L; l0 += chunk)                                                                   \
            dense_gradient_block##SUFFIX<4, 0>(first, last, p, g, L, l0);                                      \
        const int width = L - l0;                                                                              \
        switch (width / W) {                                                                                   \
        case 0: return dense_gradient_rest##SUFFIX<0>(first, last, p, g, L, l0, width % W);                    \
        case 1: return dense_gradient_rest##SUFFIX<1>(first, last, p, g, L, l0, width % W);                    \
        case 2: return dense_gradient_rest##SUFFIX<2>(first, last, p, g, L, l0, width % W);                    \
        default: return dense_gradient_rest##SUFFIX<3>(first, last, p, g, L, l0, width % W);                   \
        }                                                                                                      \
    }

TAVORINE_DENSE_KERNELS(inline, , 2)
TAVORINE_DENSE_KERNELS(__attribute__((target("avx2"))) inline, _avx2, 4)
#undef TAVORINE_DENSE_KERNELS

}  // namespace detail

template <class D>
inline constexpr bool is_candidate_data = requires(const typename D::instance_type& i) { i.candidates; };

template <class D, class W = std::vector<double>>
class lbfgs_logistic_multi : public lbfgs_base<W> {
public:
    void train(const D& data, std::ostream& os, int holdout, bool is_candidate)
    {
        const int F = data.num_features();
        this->resize_weights(F);
        os << "Multi-class logistic regression using L-BFGS" << '\n';
        this->params().show(os);
        os << "lbfgs.regularization_start: " << data.regularization_start << '\n';
        os << '\n';
        compute_observed(data, holdout);
        bind(data, holdout, is_candidate);
        int code = this->minimize(F, os, holdout, data.regularization_start);
        this->report_result(code, os);
    }

    // Points the objective at a data set; train() fills the observed counts first.
    void bind(const D& data, int holdout, bool is_candidate)
    {
        data_ = &data;
        this->holdout_ = holdout;
        is_candidate_ = is_candidate;
        index_pairs();
    }
    void compute_observed(const D& data, int holdout)
    {
        observed_.assign(static_cast<std::size_t>(data.num_features()), 0.0);
        for (const auto& inst : data) {
            if (inst.group == holdout)
                continue;
            if constexpr (is_candidate_data<D>) {
                for (const auto& e : inst.candidates[inst.truth])
                    observed_[e.first] += e.second;
            } else {
                for (const auto& e : inst) {
                    int f = data.generator.forward(e.first, inst.label);
                    if (f >= 0)
                        observed_[f] += e.second;
                }
            }
        }
    }

    double loss_and_gradient(const double* x, double* g, int n) override
    {
        if constexpr (!is_candidate_data<D> && !is_dense_generator)
            return sparse_loss_and_gradient(x, g);
        else
            return dense_loss_and_gradient(x, g, n);
    }

private:
    // Candidates, and labels by dense generation.
    double dense_loss_and_gradient(const double* x, double* g, int n)
    {
        for (int i = 0; i < n; ++i)
            g[i] = -observed_[i];
        double loss = 0.0;
        const int holdout = this->holdout_;
        std::vector<double>& s = scores_;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            int t;
            if constexpr (is_candidate_data<D>) {
                const int K = static_cast<int>(inst.candidates.size());
                s.assign(static_cast<std::size_t>(K), 0.0);
                for (int j = 0; j < K; ++j) {
                    double v = 0.0;
                    for (const auto& e : inst.candidates[j])
                        v += x[e.first] * e.second;
                    s[j] = v;
                }
                t = inst.truth;
            } else {
                const int L = data_->generator.num_labels;
                s.assign(static_cast<std::size_t>(L), 0.0);
                // Attribute-outer order keeps each label's sum in attribute order.
                if (wide_)
                    detail::dense_scores_avx2(inst.begin(), inst.end(), x, s.data(), L);
                else
                    detail::dense_scores(inst.begin(), inst.end(), x, s.data(), L);
                t = inst.label;
            }
            loss += probabilities(s, t);
            if constexpr (is_candidate_data<D>) {
                const int K = static_cast<int>(inst.candidates.size());
                for (int j = 0; j < K; ++j)
                    for (const auto& e : inst.candidates[j])
                        g[e.first] += s[j] * e.second;
            } else {
                const int L = data_->generator.num_labels;
                if (wide_)
                    detail::dense_gradient_avx2(inst.begin(), inst.end(), s.data(), g, L);
                else
                    detail::dense_gradient(inst.begin(), inst.end(), s.data(), g, L);
            }
        }
        return loss;
    }

    // Sparse generation: the weights and gradients are gathered into the
    // order of the attribute-major pair list, so that an attribute's labels
    // are read and updated in one contiguous run instead of at scattered
    // feature identifiers; every sum keeps its order, so the bits are those
    // of the plain form.
    double sparse_loss_and_gradient(const double* x, double* g)
    {
        const std::size_t F = pairs_.size();
        slots_.resize(F);
        pair_weight* const w = slots_.data();
        for (std::size_t k = 0; k < F; ++k) {
            const int f = pairs_[k].feature;
            w[k] = {x[f], -observed_[f]};
        }
        double loss = 0.0;
        const int holdout = this->holdout_;
        const int L = data_->generator.num_labels;
        std::vector<double>& s = scores_;
        const pair_feature* const pairs = pairs_.data();
        const int* const offsets = pair_offsets_.data();
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            s.assign(static_cast<std::size_t>(L), 0.0);
            for (const auto& e : inst) {
                const double v = e.second;
                for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                    s[pairs[k].label] += w[k].x * v;
            }
            loss += probabilities(s, inst.label);
            for (const auto& e : inst) {
                const double v = e.second;
                for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                    w[k].g += s[pairs[k].label] * v;
            }
        }
        for (std::size_t k = 0; k < F; ++k)
            g[pairs_[k].feature] = w[k].g;
        return loss;
    }

    // Turns the scores into probabilities; returns the instance's loss.
    static double probabilities(std::vector<double>& s, int t)
    {
        const double lognorm = log_sum_exp(s);
        const double loss = lognorm - s[t];
        // Every score of exactly 0 (a label without any feature in the
        // instance) has the same exponential.
        double zero_exp = 0.0;
        bool zero_known = false;
        for (double& v : s) {
            if (v == 0.0) {
                if (!zero_known) {
                    zero_exp = exp_core(v - lognorm);
                    zero_known = true;
                }
                v = zero_exp;
            } else {
                v = exp_core(v - lognorm);
            }
        }
        return loss;
    }

public:
    void holdout_evaluation() override
    {
        classify::linear_multi_logistic<W> cls(this->weights_);
        if constexpr (is_candidate_data<D>)
            evaluate_holdout_candidate(*this->os_, cls, this->holdout_, *data_);
        else
            evaluate_holdout_multi(*this->os_, cls, this->holdout_, *data_, data_->positive_labels,
                                   data_->generator, is_candidate_);
    }

private:
    static constexpr bool is_dense_generator = requires(const D& d) {
        requires std::is_same_v<std::remove_cvref_t<decltype(d.generator)>,
                                dense_feature_generator_base<int, int, int>>;
    };

    // lognorm = max + log(sum of exp(s - max)), the maximum taken as argmax does.
    static double log_sum_exp(const std::vector<double>& s)
    {
        if (s.empty())
            return 0.0;
        double m = s[0];
        for (double v : s)
            if (v > m)
                m = v;
        double sum = 0.0;
        double zero_exp = 0.0;
        bool zero_known = false;
        for (double v : s) {
            if (v == 0.0) {
                if (!zero_known) {
                    zero_exp = exp_core(v - m);
                    zero_known = true;
                }
                sum += zero_exp;
            } else {
                sum += exp_core(v - m);
            }
        }
        return m + log_core(sum);
    }

    // Sparse generation: the (label, feature) pairs of every attribute, in
    // label order, so that scoring visits only the features that exist
    // instead of looking up every label.
    struct pair_feature {
        int label;
        int feature;
    };
    void index_pairs()
    {
        if constexpr (!is_candidate_data<D> && !is_dense_generator) {
            const auto& gen = data_->generator;
            const int A = gen.num_attributes;
            const int F = gen.num_features();
            pair_offsets_.assign(static_cast<std::size_t>(A) + 1, 0);
            for (int f = 0; f < F; ++f)
                ++pair_offsets_[static_cast<std::size_t>(gen.backward(f).first) + 1];
            for (int a = 0; a < A; ++a)
                pair_offsets_[a + 1] += pair_offsets_[a];
            pairs_.resize(static_cast<std::size_t>(F));
            std::vector<int> fill(pair_offsets_.begin(), pair_offsets_.end() - 1);
            for (int f = 0; f < F; ++f) {
                auto [a, l] = gen.backward(f);
                pairs_[fill[a]++] = {l, f};
            }
            for (int a = 0; a < A; ++a)
                std::sort(pairs_.begin() + pair_offsets_[a], pairs_.begin() + pair_offsets_[a + 1],
                          [](const pair_feature& x, const pair_feature& y) { return x.label < y.label; });
        }
    }

    // Whether this processor runs the 4-wide forms of the dense kernels.
    bool wide_ = __builtin_cpu_supports("avx2");
    std::vector<int> pair_offsets_;
    std::vector<pair_feature> pairs_;
    struct pair_weight {
        double x, g;
    };
    std::vector<pair_weight> slots_;

    std::vector<double> observed_;
    std::vector<double> scores_;
    const D* data_ = nullptr;
    bool is_candidate_ = true;
};

}  // namespace tavorine::train
