#pragma once
// Chooses the training run for the task type and the algorithm of the table.
// The runs of each task family are compiled in a unit of their own
// (trainer/runs_*.cpp, instantiated from trainer/training_runs.h): the
// program's other units do not see the trainers, and the families build in
// parallel.

#include <stdexcept>
#include <string>

#include "trainer/algorithm_table.h"
#include "trainer/option.h"

// An algorithm that the task type does not offer.
class invalid_algorithm : public std::domain_error {
public:
    explicit invalid_algorithm(const std::string& name) : std::domain_error(name) {}
};

namespace tavorine::trainer {

// The table entry of the chosen algorithm (opt.algorithm holds its canonical
// name); invalid_algorithm when the task type does not offer it.
inline const algorithm_entry& chosen_algorithm(const option& opt)
{
    const algorithm_entry* a = find_algorithm(opt.algorithm);
    if (a == nullptr || a->name != opt.algorithm || (a->binary_only && opt.type != model_binary))
        throw invalid_algorithm(opt.algorithm);
    return *a;
}

// The runs of each task type, each defined in its family's unit.
int dispatch_binary(const option& opt);
int dispatch_multi_sparse(const option& opt);
int dispatch_multi_dense(const option& opt);
int dispatch_candidate(const option& opt);

// Runs the job of the task type the options chose.
inline int dispatch(const option& opt)
{
    switch (opt.type) {
    case model_binary: return dispatch_binary(opt);
    case model_multi_sparse: return dispatch_multi_sparse(opt);
    case model_multi_dense: return dispatch_multi_dense(opt);
    default: return dispatch_candidate(opt);
    }
}

}  // namespace tavorine::trainer
