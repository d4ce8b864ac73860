#!/usr/bin/env bash
# Model files: the trainer's writer and the tagger's loaders in MB/s, on
# generated models of every type (bench_model_io, the programs' own code):
# dense multi-class 196,000 attributes x 58 labels (11.4 million weights,
# about 415 MB, the size of a dense model of a large text set), sparse
# multi-class 1 million attributes x 3 labels (in attribute order, and
# scattered: in the order training with sparse generation writes the pairs,
# where an attribute's lines lie far apart), binary and candidate 10 million
# features. Loads at one thread and at every CPU; prints one table.
# Usage: bench/model_io.sh [BUILD_DIR]   (a Release build, target bench_model_io)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
tool=$build/bench/bench_model_io
data=$here/data/models
mkdir -p "$data"
cpus=$(nproc)
echo "| model | weights | MB | write MB/s | load MB/s -j 1 | load MB/s -j $cpus |"
echo "|---|---|---|---|---|---|"
row() {
  local name=$1 weights=$2; shift 2
  local w l
  w=$("$tool" "$@")
  l=$("$tool" load "$data/$name.model" 1 "$cpus")
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$weights" \
    "$(sed -E 's/.* ([0-9.]+) MB in.*/\1/' <<<"$w")" "$(sed -E 's/.*: ([0-9]+) MB\/s/\1/' <<<"$w")" \
    "$(sed -n 1p <<<"$l" | sed -E 's/.*: ([0-9]+) MB\/s/\1/')" "$(sed -n 2p <<<"$l" | sed -E 's/.*: ([0-9]+) MB\/s/\1/')"
}
row dense 11368000 write "$data/dense.model" 196000 58
row sparse 3000000 sparse "$data/sparse.model" 1000000 58
row scattered 3000000 scattered "$data/scattered.model" 1000000 58
row binary 10000000 keyed "$data/binary.model" 10000000
row candidate 10000000 keyed "$data/candidate.model" 10000000 candidate
rm -f "$data"/*.model
echo
echo "machine: $cpus cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); medians of 3 runs, the file in the page cache"
