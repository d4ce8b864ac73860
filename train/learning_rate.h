#pragma once
// The decreasing learning rate of Pegasos and truncated gradient:
// eta(t) = 1 / ((t + t0) x lambda) with t0 = 1 / (lambda x eta0), so that the
// first rate is the initial rate eta0 and the rates then fall as 1 / t.
// Each trainer chooses its lambda and what t counts.

#include <cmath>
#include <cstdint>
#include <string>

#include "common/parameter_exchange.h"

namespace tavorine::train {

class learning_rate_schedule {
public:
    // Throws invalid_parameter when t0 is not a finite positive number: then
    // every rate would be infinite or not a number. `lambda_formula` says how
    // the trainer's lambda comes from its parameters.
    static void check(double lambda, double eta0, const std::string& lambda_formula)
    {
        const double t0 = 1.0 / (lambda * eta0);
        if (!(t0 > 0) || !std::isfinite(t0))
            throw invalid_parameter("The parameters c and eta are out of range: 1 / (" + lambda_formula +
                                    " * eta) must be a finite number above 0");
    }

    void start(double lambda, double eta0)
    {
        lambda_ = lambda;
        t0_ = 1.0 / (lambda_ * eta0);
    }

    double rate(std::int64_t t) const { return 1.0 / ((static_cast<double>(t) + t0_) * lambda_); }
    double lambda() const { return lambda_; }

private:
    double lambda_ = 0.0;
    double t0_ = 0.0;
};

}  // namespace tavorine::train
