#pragma once
// The softmax of one instance's scores, as the multi-class objective needs
// it: log-sum-exp, the probabilities in place of the scores, and the loss of
// the true alternative.

#include <span>

#include "common/math_core.h"

namespace tavorine::train {

// exp(v - shift) for the scores of one instance. Every score of exactly 0 (an
// alternative without any feature in the instance) has the same exponential:
// it is computed at the first such score and reused for the others.
class shifted_exp {
public:
    explicit shifted_exp(double shift) : shift_(shift) {}

    double operator()(double v)
    {
        if (v == 0.0) {
            if (!zero_known_) {
                zero_exp_ = exp_core(v - shift_);
                zero_known_ = true;
            }
            return zero_exp_;
        }
        return exp_core(v - shift_);
    }

private:
    double shift_;
    double zero_exp_ = 0.0;
    bool zero_known_ = false;
};

// max + log(sum of exp(s - max)), the maximum taken as argmax does; 0 for no scores.
inline double log_sum_exp(std::span<const double> s)
{
    if (s.empty())
        return 0.0;
    double m = s[0];
    for (double v : s)
        if (v > m)
            m = v;
    double sum = 0.0;
    shifted_exp e(m);
    for (double v : s)
        sum += e(v);
    return m + log_core(sum);
}

// Turns the scores into probabilities; returns the instance's loss,
// log-sum-exp minus the score of the true alternative t.
inline double softmax_loss(std::span<double> s, int t)
{
    const double lognorm = log_sum_exp(s);
    const double loss = lognorm - s[t];
    shifted_exp e(lognorm);
    for (double& v : s)
        v = e(v);
    return loss;
}

}  // namespace tavorine::train
