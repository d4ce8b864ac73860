#pragma once
// L1/L2-regularised binary logistic regression by L-BFGS: the sum over
// training instances of weight x negative log-likelihood.

#include <ostream>
#include <vector>

#include "classify/linear_binary.h"
#include "train/evaluate_holdout.h"
#include "train/lbfgs_base.h"

namespace tavorine::train {

template <class D, class W = std::vector<double>>
class lbfgs_logistic_binary : public lbfgs_base<W> {
public:
    void train(const D& data, std::ostream& os, int holdout)
    {
        const int F = data.num_features();
        this->resize_weights(F);
        os << "Binary logistic regression using L-BFGS" << '\n';
        this->params().show(os);
        os << "lbfgs.regularization_start: " << data.regularization_start << '\n';
        os << '\n';
        data_ = &data;
        int code = this->minimize(F, os, holdout, data.regularization_start);
        this->report_result(code, os);
    }

    // Points the objective at a data set without training (for direct evaluation).
    void bind(const D& data, int holdout)
    {
        data_ = &data;
        this->holdout_ = holdout;
    }

    double loss_and_gradient(const double* x, double* g, int n) override
    {
        for (int i = 0; i < n; ++i)
            g[i] = 0.0;
        double loss = 0.0;
        const int holdout = this->holdout_;
        for (const auto& inst : *data_) {
            if (inst.group == holdout)
                continue;
            double s = 0.0;
            for (const auto& e : inst)
                s += x[e.first] * e.second;
            double l;
            const double q = classify::linear_binary_logistic<const double*>::logistic(s, inst.label, l);
            const double u = inst.weight;
            loss += u * l;
            for (const auto& e : inst)
                g[e.first] += e.second * u * q;
        }
        return loss;
    }

    void holdout_evaluation() override
    {
        classify::linear_binary_logistic<W> cls(this->weights_);
        evaluate_holdout_binary(*this->os_, cls, this->holdout_, *data_);
    }

private:
    const D* data_ = nullptr;
};

}  // namespace tavorine::train
