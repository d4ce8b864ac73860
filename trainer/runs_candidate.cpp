// The runs of candidate data.

#include "trainer/training_runs.h"

namespace tavorine::trainer {

int dispatch_candidate(const option& opt) { return run_multi_over<candidate_data>(opt); }

}  // namespace tavorine::trainer
