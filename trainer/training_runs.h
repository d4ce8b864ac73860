/*
 * Turns the algorithm chosen at run time into a compile-time choice of types: a switch on the id
 * from chosen_algorithm picks one instantiation of run_training, whose int result goes back to the
 * caller unchanged. The L-BFGS trainers are handed to run_training directly, while the perceptron,
 * Pegasos and truncated gradient learners are first wrapped in an online scheduler. The loss is
 * part of the type too, as the logistic and hinge variants differ only in the linear model given
 * to the learner.
 */
#pragma once
// The training runs of the task families: every algorithm of the table over
// one data family. Only the family units (trainer/runs_*.cpp) include this,
// so that each instantiates its own runs and the units build side by side.

#include <string>
#include <vector>

#include "classify/linear_binary.h"
#include "classify/linear_multi.h"
#include "data/dataset.h"
#include "train/averaged_perceptron.h"
#include "train/lbfgs_logistic_binary.h"
#include "train/lbfgs_logistic_multi.h"
#include "train/online_scheduler.h"
#include "train/pegasos.h"
#include "train/truncated_gradient.h"
#include "trainer/algorithm_table.h"
#include "trainer/dispatch.h"
#include "trainer/option.h"
#include "trainer/run_training.h"

namespace tavorine::trainer {

using weight_vector = std::vector<double>;
using binary_plain = classify::linear_binary<weight_vector>;
using binary_logistic = classify::linear_binary_logistic<weight_vector>;
using binary_hinge = classify::linear_binary_hinge<weight_vector>;
using multi_plain = classify::linear_multi<weight_vector>;
using multi_logistic = classify::linear_multi_logistic<weight_vector>;

// T is the whole learner, already built over its linear model; only the data type is fixed here.
template <class T>
using binary_online = train::online_scheduler_binary<binary_data, T>;

// Must stay inline: this is no template, and a header included by several units would otherwise
// define it more than once.
inline int run_binary(const option& opt)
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
    // Reached only by an id without a case above, since every case returns.
    throw invalid_algorithm(opt.algorithm);
}

// All four instantiations are compiled for each Data, whatever the option says, so a new data type
// has to suit both the L-BFGS trainer and the online scheduler.
template <class Data>
int run_multi_over(const option& opt)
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
    // No hinge model is instantiated for multi-class data, so both ids leave the switch and end at
    // the throw below.
    case algorithm_id::pegasos_hinge:
    case algorithm_id::truncated_gradient_hinge:
        break;  // binary only: chosen_algorithm has thrown
    }
    throw invalid_algorithm(opt.algorithm);
}

}  // namespace tavorine::trainer
