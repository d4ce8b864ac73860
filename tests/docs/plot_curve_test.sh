#!/usr/bin/env bash
# Draws learning curves of the trainer with scripts/plot_curve: a PNG and the
# terminal form, for one training and for cross validation, and rejects a
# file that is not a curve. Skipped (status 77) where gnuplot is missing.
# Usage: plot_curve_test.sh BIN_DIR SOURCE_DIR
set -u
bin_dir=$(cd "$1" && pwd)
src_dir=$(cd "$2" && pwd)
command -v gnuplot >/dev/null || { echo "gnuplot is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
plot=$src_dir/scripts/plot_curve
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

"$bin_dir/tavorine-train" -t b -e 2 --curve=holdout.tsv "$src_dir/examples/binary.train.txt" \
  "$src_dir/examples/binary.test.txt" >/dev/null
"$bin_dir/tavorine-train" -t m -g 3 -x -a ap -p max_iterations=50 --curve=folds.tsv \
  "$src_dir/examples/multi.train.txt" >/dev/null
for curve in holdout folds; do
  "$plot" $curve.tsv $curve.png || fail "$curve: plot_curve failed"
  [ "$(head -c 8 $curve.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$curve: $curve.png is not a PNG"
  COLUMNS=100 LINES=30 "$plot" $curve.tsv >$curve.txt || fail "$curve: terminal plot failed"
  [ "$(wc -l <$curve.txt)" -ge 29 ] && grep -q iteration $curve.txt ||
    fail "$curve: the terminal plot has no axes"
done
grep -q 'fold 3 held-out accuracy' folds.txt || fail "folds: no line per fold in the key"

printf 'a\tb\n1\t2\n' >other.tsv
if message=$("$plot" other.tsv other.png 2>&1); then
  fail "a file without iteration and loss columns was drawn"
fi
[[ $message == *"not a learning curve"* ]] || fail "other.tsv: unexpected message: $message"

if ((failures)); then
  exit 1
fi
echo "learning curves drawn"
