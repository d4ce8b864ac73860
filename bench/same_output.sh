#!/usr/bin/env bash
# Checks that two builds of the trainer and tagger write byte-identical
# reports and models on the benchmark data (times masked), for speed work
# that must not change any result.
# Usage: bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR [SET...]
#   SET: NAME:TYPE[:EXTRA] with NAME a prepared data set in bench/data,
#   e.g. debpkg-binary:b  debpkg-multi:n  fmnist-multi:m:-pc2=0.5
set -euo pipefail
old=$1 new=$2
shift 2
data=$(cd "$(dirname "$0")" && pwd)/data
[ $# -gt 0 ] || set -- debpkg-binary:b debpkg-multi:n synth-b:b synth-m:m
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mask() { sed -E 's/^(Seconds required[^:]*: |Start time: |Finish time: ).*/\1<time>/'; }
status=0
for set in "$@"; do
  IFS=: read -r name type extra <<<"$set"
  train=$data/$name.train.txt test=$data/$name.test.txt
  [ -f "$train" ] || train=$data/$name.txt
  [ -f "$test" ] || test=$train
  for side in old new; do
    bin=${!side}
    # shellcheck disable=SC2086
    # One model path for both sides: the report names it.
    "$bin/tavorine-train" -t "$type" $extra -m "$work/model" "$train" | mask >"$work/$side.log"
    mv "$work/model" "$work/$side.model"
    "$bin/tavorine-tag" -m "$work/$side.model" -t -p <"$test" >"$work/$side.tag"
  done
  for f in log model tag; do
    if cmp -s "$work/old.$f" "$work/new.$f"; then
      echo "$set: $f identical"
    else
      echo "$set: $f DIFFERS"
      status=1
    fi
  done
done
exit $status
