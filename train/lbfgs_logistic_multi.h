#pragma once
// Softmax (maximum-entropy) logistic regression by L-BFGS for multi-class data
// (alternatives = labels, features from the generator) and candidate data
// (alternatives = the candidates of an instance). Instance weights play no
// part here: every training instance counts once.

#include <cmath>
#include <ostream>
#include <vector>

#include "classify/linear_multi.h"
#include "train/evaluate_holdout.h"
#include "train/lbfgs_base.h"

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
                const auto& gen = data_->generator;
                const int L = gen.num_labels;
                s.assign(static_cast<std::size_t>(L), 0.0);
                // Attribute-outer order keeps each label's sum in attribute order.
                for (const auto& e : inst)
                    for (int l = 0; l < L; ++l) {
                        int f = gen.forward(e.first, l);
                        if (f >= 0)
                            s[l] += x[f] * e.second;
                    }
                t = inst.label;
            }
            const double lognorm = log_sum_exp(s);
            loss += lognorm - s[t];
            for (double& v : s)
                v = std::exp(v - lognorm);  // now the probabilities
            if constexpr (is_candidate_data<D>) {
                const int K = static_cast<int>(inst.candidates.size());
                for (int j = 0; j < K; ++j)
                    for (const auto& e : inst.candidates[j])
                        g[e.first] += s[j] * e.second;
            } else {
                const auto& gen = data_->generator;
                const int L = gen.num_labels;
                for (const auto& e : inst)
                    for (int l = 0; l < L; ++l) {
                        int f = gen.forward(e.first, l);
                        if (f >= 0)
                            g[f] += s[l] * e.second;
                    }
            }
        }
        return loss;
    }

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
        for (double v : s)
            sum += std::exp(v - m);
        return m + std::log(sum);
    }

    std::vector<double> observed_;
    std::vector<double> scores_;
    const D* data_ = nullptr;
    bool is_candidate_ = true;
};

}  // namespace tavorine::train
