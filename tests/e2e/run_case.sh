#!/usr/bin/env bash
# Runs one end-to-end case: the case folder's "cmd" script runs in a scratch
# folder with the programs on PATH and the fixtures copied to ./fixtures
# ($FIXTURES; the bundled examples are at $EXAMPLES); its standard output, standard error and
# exit status, with times masked (also the last column of a search table),
# must equal the folder's "expected" file. A case that cannot create its
# situation here writes the reason to SKIP and is skipped (status 77).
set -u
case_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$case_dir"/. "$work"/
cd "$work"
export PATH="$bin_dir:$PATH"
cp -r "$here/fixtures" ./fixtures
export FIXTURES=fixtures
export EXAMPLES="$(cd "$here/../../examples" && pwd)"
bash ./cmd >actual.out 2>actual.err
status=$?
# A case that cannot create its situation here writes why to SKIP.
if [ -e SKIP ]; then
  echo "case $(basename "$case_dir") skipped: $(cat SKIP)"
  exit 77
fi
{
  cat actual.out
  if [ -s actual.err ]; then echo "--- stderr"; cat actual.err; fi
  echo "--- status $status"
} | sed -E \
  -e 's/^(Seconds required( for this iteration)?: ).*/\1<time>/' \
  -e 's/^(Start time: |Finish time: ).*/\1<time>/' \
  -e '/^===== Search summary: /,/^(Best |No value )/{/^(=====|Best |No value )|Accuracy/!s/[^ ]+$/<time>/}' \
  >actual
if ! diff -u "$case_dir/expected" actual; then
  echo "case $(basename "$case_dir") failed" >&2
  exit 1
fi
