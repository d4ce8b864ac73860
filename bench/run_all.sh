#!/usr/bin/env bash
# Runs every benchmark of this folder in turn (about 50 minutes on a
# 15-core machine) and writes the tables to bench/data/results.md.
# Usage: bench/run_all.sh [BUILD_DIR]
# Installs what it needs (LIBLINEAR, the image data set) and builds the
# programs and tools in Release mode first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
out=$here/data/results.md
TAVORINE_BOOTSTRAP_EXTRA="liblinear-tools dataset-fashion-mnist python3" \
  bash "$here/../scripts/bootstrap"
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
[ -f "$here/data/debpkg-multi.train.txt" ] || python3 "$here/prepare_data.py"
{
  echo "## Synthetic data"; echo
  python3 "$here/synthetic.py" --build "$build" --runs 3; echo
  echo "## Real data: ours against LIBLINEAR"; echo
  python3 "$here/compare.py" --build "$build" --runs 3 --l1 2>/dev/null; echo
  echo "## Thread scaling"; echo
  python3 "$here/thread_scaling.py" --build "$build" 2>/dev/null; echo
  echo "## Dense against sparse generation"; echo
  python3 "$here/generation.py" --build "$build"; echo
  echo "## The evaluation against its bandwidth bound"; echo
  python3 "$here/evaluation_bound.py" --build "$build"; echo
  echo "## Online algorithms"; echo
  python3 "$here/compare.py" --build "$build" --runs 3 --online; echo
  echo "## Scaling"; echo
  python3 "$here/scaling.py" --build "$build" --runs 3; echo
  echo "## Tagging throughput"; echo
  python3 "$here/tag_throughput.py" --build "$build"; echo
  echo "## Model files"; echo
  bash "$here/model_io.sh" "$build"; echo
  echo "## Candidate reading and name interning"; echo
  python3 "$here/reading.py" --build "$build"; echo
  echo "## Candidate task"; echo
  echo '```'; bash "$here/candidate_bench.sh" "$build"; echo '```'; echo
} | tee "$out"
