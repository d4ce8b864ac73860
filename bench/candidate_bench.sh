#!/usr/bin/env bash
# Candidate task benchmark: 100,000 blocks of 5 candidates (10 features each,
# drawn from 50,000 names) are generated once, then trained with L-BFGS and the
# online algorithms (a few iterations each) and tagged. Prints one table.
# Usage: bench/candidate_bench.sh [BUILD_DIR]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
data=$here/data
mkdir -p "$data"
train=$data/candidate_100k.txt
if [ ! -s "$train" ]; then
  awk -f "$here/candidate_100k.awk" > "$train"
fi
size_mb=$(awk -v b="$(stat -c %s "$train")" 'BEGIN { printf "%.1f", b / 1048576 }')
nnz=$((100000 * 5 * 10))

printf '%-28s %10s %12s %14s\n' "run" "read MB/s" "s/iteration" "wall seconds"
run() {
  local name=$1; shift
  local out start end
  start=$(date +%s.%N)
  out=$("$build/tavorine-train" -t c "$@" -m "$data/candidate.model" "$train")
  end=$(date +%s.%N)
  local read_s iters iter_s
  read_s=$(grep -m1 '^Seconds required: ' <<<"$out" | awk '{print $3}')
  iters=$(grep -c '^\*\*\*\*\* Iteration' <<<"$out" || true)
  iter_s=$(grep '^Seconds required for this iteration: ' <<<"$out" | awk '{s += $6} END { if (NR) printf "%.4f", s / NR; else print "-" }')
  printf '%-28s %10.1f %12s %14.2f\n' "$name ($iters it)" "$(awk -v m="$size_mb" -v s="$read_s" 'BEGIN { print (s > 0 ? m / s : 0) }')" \
    "$iter_s" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}
run "lbfgs.logistic" -p max_iterations=10
run "averaged_perceptron" -a ap -p max_iterations=5
run "pegasos.logistic" -a pegasos.logistic -p max_iterations=5
run "truncated_gradient.logistic" -a tg.logistic -p max_iterations=5

start=$(date +%s.%N)
"$build/tavorine-tag" -m "$data/candidate.model" -t -q < "$train" > /dev/null
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" -v m="$size_mb" 'BEGIN { printf "%-28s %10.1f %12s %14.2f\n", "tagging (blocks: 100000)", m / (b - a), "-", b - a }'
echo "data: $size_mb MB, 100000 blocks, 500000 candidates, $nnz non-zeros; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
