#pragma once
// Chooses the training run for the task type and the canonical algorithm name.

#include <stdexcept>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"
#include "trainer/option.h"
#include "trainer/run_training.h"

// An algorithm that the task type does not offer.
class invalid_algorithm : public std::domain_error {
public:
    explicit invalid_algorithm(const std::string& name) : std::domain_error(name) {}
};

namespace tavorine::trainer {

using weight_vector = std::vector<double>;

inline int dispatch_binary(const option& opt)
{
    const std::string& a = opt.algorithm;
    if (a == "lbfgs.logistic")
        return run_training<binary_data, train::lbfgs_logistic_binary<binary_data, weight_vector>>(opt);
    throw invalid_algorithm(a);
}

template <class Data>
int dispatch_multi_over(const option& opt)
{
    const std::string& a = opt.algorithm;
    if (a == "lbfgs.logistic")
        return run_training<Data, train::lbfgs_logistic_multi<Data, weight_vector>>(opt);
    throw invalid_algorithm(a);
}

inline int dispatch_multi(const option& opt)
{
    if (opt.type == type_multi_sparse)
        return dispatch_multi_over<multi_sparse_data>(opt);
    return dispatch_multi_over<multi_dense_data>(opt);
}

inline int dispatch_candidate(const option& opt) { return dispatch_multi_over<candidate_data>(opt); }

}  // namespace tavorine::trainer
