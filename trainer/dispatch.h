#pragma once
// Chooses the training run for the task type and the algorithm of the table.

#include <stdexcept>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "train/averaged_perceptron.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"
#include "train/online_scheduler.h"
#include "train/pegasos.h"
#include "train/truncated_gradient.h"
#include "trainer/algorithm_table.h"
#include "trainer/option.h"
#include "trainer/run_training.h"

// An algorithm that the task type does not offer.
class invalid_algorithm : public std::domain_error {
public:
    explicit invalid_algorithm(const std::string& name) : std::domain_error(name) {}
};

namespace tavorine::trainer {

using weight_vector = std::vector<double>;
using binary_plain = classify::linear_binary<weight_vector>;
using binary_logistic = classify::linear_binary_logistic<weight_vector>;
using binary_hinge = classify::linear_binary_hinge<weight_vector>;
using multi_plain = classify::linear_multi<weight_vector>;
using multi_logistic = classify::linear_multi_logistic<weight_vector>;

template <class T>
using binary_online = train::online_scheduler_binary<binary_data, T>;

// The table entry of the chosen algorithm (opt.algorithm holds its canonical
// name); invalid_algorithm when the task type does not offer it.
inline const algorithm_entry& chosen_algorithm(const option& opt)
{
    const algorithm_entry* a = find_algorithm(opt.algorithm);
    if (a == nullptr || a->name != opt.algorithm || (a->binary_only && opt.type != model_binary))
        throw invalid_algorithm(opt.algorithm);
    return *a;
}

inline int dispatch_binary(const option& opt)
{
    switch (chosen_algorithm(opt).id) {
    case algorithm_id::lbfgs_logistic:
        return run_training<binary_data, train::lbfgs_logistic_binary<binary_data, weight_vector>>(opt);
    case algorithm_id::averaged_perceptron:
        return run_training<binary_data, binary_online<train::averaged_perceptron_binary<binary_plain>>>(opt);
    case algorithm_id::pegasos_logistic:
        return run_training<binary_data, binary_online<train::pegasos_binary<binary_logistic>>>(opt);
    case algorithm_id::pegasos_hinge:
        return run_training<binary_data, binary_online<train::pegasos_binary<binary_hinge>>>(opt);
    case algorithm_id::truncated_gradient_logistic:
        return run_training<binary_data, binary_online<train::truncated_gradient_binary<binary_logistic>>>(opt);
    case algorithm_id::truncated_gradient_hinge:
        return run_training<binary_data, binary_online<train::truncated_gradient_binary<binary_hinge>>>(opt);
    }
    throw invalid_algorithm(opt.algorithm);
}

template <class Data>
int dispatch_multi_over(const option& opt)
{
    switch (chosen_algorithm(opt).id) {
    case algorithm_id::lbfgs_logistic:
        return run_training<Data, train::lbfgs_logistic_multi<Data, weight_vector>>(opt);
    case algorithm_id::averaged_perceptron:
        return run_training<Data, train::online_scheduler_multi<Data, train::averaged_perceptron_multi<multi_plain>>>(opt);
    case algorithm_id::pegasos_logistic:
        return run_training<Data, train::online_scheduler_multi<Data, train::pegasos_multi<multi_logistic>>>(opt);
    case algorithm_id::truncated_gradient_logistic:
        return run_training<Data, train::online_scheduler_multi<Data, train::truncated_gradient_multi<multi_logistic>>>(
            opt);
    case algorithm_id::pegasos_hinge:
    case algorithm_id::truncated_gradient_hinge:
        break;  // binary only: chosen_algorithm has thrown
    }
    throw invalid_algorithm(opt.algorithm);
}

inline int dispatch_multi(const option& opt)
{
    if (opt.type == model_multi_sparse)
        return dispatch_multi_over<multi_sparse_data>(opt);
    return dispatch_multi_over<multi_dense_data>(opt);
}

inline int dispatch_candidate(const option& opt) { return dispatch_multi_over<candidate_data>(opt); }

// Runs the job of the task type the options chose.
inline int dispatch(const option& opt)
{
    switch (opt.type) {
    case model_binary: return dispatch_binary(opt);
    case model_multi_sparse:
    case model_multi_dense: return dispatch_multi(opt);
    default: return dispatch_candidate(opt);
    }
}

}  // namespace tavorine::trainer
