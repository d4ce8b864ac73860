// The runs of multi-class data by dense generation.

#include "trainer/training_runs.h"

namespace tavorine::trainer {

int dispatch_multi_dense(const option& opt) { return run_multi_over<multi_dense_data>(opt); }

}  // namespace tavorine::trainer
