// The runs of binary data.

#include "trainer/training_runs.h"

namespace tavorine::trainer {

int dispatch_binary(const option& opt) { return run_binary(opt); }

}  // namespace tavorine::trainer
