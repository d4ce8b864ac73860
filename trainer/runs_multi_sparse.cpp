// The runs of multi-class data by sparse generation.

#include "trainer/training_runs.h"

namespace tavorine::trainer {

int dispatch_multi_sparse(const option& opt) { return run_multi_over<multi_sparse_data>(opt); }

}  // namespace tavorine::trainer
