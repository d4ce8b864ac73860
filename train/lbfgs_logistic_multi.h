#pragma once
// Softmax (maximum-entropy) logistic regression by L-BFGS for multi-class data
// (alternatives = labels, features from the generator) and candidate data
// (alternatives = the candidates of an instance). Instance weights play no
// part here: every training instance counts once.

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

#include "classify/linear_multi.h"
#include "train/alternatives.h"
#include "train/evaluate_holdout.h"
#include "train/lbfgs_base.h"
#include "train/softmax.h"
#include "train/softmax_layouts.h"

namespace tavorine::train {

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
        layout_.bind(data);
    }

    // The features of every training instance's true alternative.
    void compute_observed(const D& data, int holdout)
    {
        observed_.assign(static_cast<std::size_t>(data.num_features()), 0.0);
        for (const auto& inst : data) {
            if (inst.group == holdout)
                continue;
            const auto a = make_alternatives(data, inst);
            a.for_each(a.truth(), [this](int f, double v) { observed_[f] += v; });
        }
    }

    double loss_and_gradient(const double* x, double* g, int n) override
    {
        layout_.start(x, g, std::span<const double>(observed_.data(), static_cast<std::size_t>(n)));
        double loss = 0.0;
        const int holdout = this->holdout_;
        std::vector<double>& s = scores_;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            s.assign(static_cast<std::size_t>(layout_.size(inst)), 0.0);
            layout_.scores(inst, s.data());
            loss += softmax_loss(s, layout_.truth(inst));
            layout_.add_gradient(inst, s.data());
        }
        layout_.finish();
        return loss;
    }

    holdout_figures holdout_evaluation() override
    {
        classify::linear_multi_logistic<W> cls(this->weights_);
        return evaluate_holdout_alternatives(*this->os_, cls, this->holdout_, *data_, is_candidate_);
    }

private:
    softmax_layout_t<D> layout_;
    std::vector<double> observed_;
    std::vector<double> scores_;
    const D* data_ = nullptr;
    bool is_candidate_ = true;
};

}  // namespace tavorine::train
