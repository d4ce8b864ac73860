#pragma once
// Softmax (maximum-entropy) logistic regression by L-BFGS for multi-class data
// (alternatives = labels, features from the generator) and candidate data
// (alternatives = the candidates of an instance). Instance weights play no
// part here: every training instance counts once.

#include <cstddef>
#include <type_traits>
#include <ostream>
#include <vector>

#include "classify/linear_multi.h"
#include "data/feature_generator.h"
#include "train/dense_kernels.h"
#include "train/evaluate_holdout.h"
#include "train/lbfgs_base.h"
#include "train/softmax.h"
#include "train/sparse_pair_index.h"

namespace tavorine::train {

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
                kernels_.scores(inst.begin(), inst.end(), x, s.data(), L);
                t = inst.label;
            }
            loss += softmax_loss(s, t);
            if constexpr (is_candidate_data<D>) {
                const int K = static_cast<int>(inst.candidates.size());
                for (int j = 0; j < K; ++j)
                    for (const auto& e : inst.candidates[j])
                        g[e.first] += s[j] * e.second;
            } else {
                const int L = data_->generator.num_labels;
                kernels_.gradient(inst.begin(), inst.end(), s.data(), g, L);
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
        const std::size_t F = index_.size();
        const sparse_pair_index::pair* const pairs = index_.pairs();
        const int* const offsets = index_.offsets();
        slots_.resize(F);
        pair_weight* const w = slots_.data();
        for (std::size_t k = 0; k < F; ++k) {
            const int f = pairs[k].feature;
            w[k] = {x[f], -observed_[f]};
        }
        double loss = 0.0;
        const int holdout = this->holdout_;
        const int L = data_->generator.num_labels;
        std::vector<double>& s = scores_;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            s.assign(static_cast<std::size_t>(L), 0.0);
            for (const auto& e : inst) {
                const double v = e.second;
                for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                    s[pairs[k].label] += w[k].x * v;
            }
            loss += softmax_loss(s, inst.label);
            for (const auto& e : inst) {
                const double v = e.second;
                for (int k = offsets[e.first], end = offsets[e.first + 1]; k != end; ++k)
                    w[k].g += s[pairs[k].label] * v;
            }
        }
        for (std::size_t k = 0; k < F; ++k)
            g[pairs[k].feature] = w[k].g;
        return loss;
    }

public:
    holdout_figures holdout_evaluation() override
    {
        classify::linear_multi_logistic<W> cls(this->weights_);
        if constexpr (is_candidate_data<D>)
            return evaluate_holdout_candidate(*this->os_, cls, this->holdout_, *data_);
        else
            return evaluate_holdout_multi(*this->os_, cls, this->holdout_, *data_, data_->positive_labels,
                                   data_->generator, is_candidate_);
    }

private:
    static constexpr bool is_dense_generator = requires(const D& d) {
        requires std::is_same_v<std::remove_cvref_t<decltype(d.generator)>,
                                dense_feature_generator_base<int, int, int>>;
    };

    void index_pairs()
    {
        if constexpr (!is_candidate_data<D> && !is_dense_generator)
            index_.build(data_->generator);
    }

    dense_kernels kernels_;
    sparse_pair_index index_;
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
