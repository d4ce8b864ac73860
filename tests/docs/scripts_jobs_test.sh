#!/usr/bin/env bash
# Runs scripts/demo and scripts/test with stand-ins for bootstrap, cmake and
# ctest that record their arguments, and checks that JOBS=N sets the number of
# jobs, every core is the default, and a JOBS that is no number is refused.
# Usage: scripts_jobs_test.sh SOURCE_DIR
set -u
src_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$src_dir/scripts/demo" "$src_dir/scripts/test" "$work/tree/scripts/"
: >"$work/tree/scripts/bootstrap"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
# The demo runs the programs it built on the examples: stand-ins that print nothing.
mkdir -p "$work/tree/build" "$work/tree/examples"
: >"$work/tree/examples/binary.test.txt"
for program in tavorine-train tavorine-tag; do
  printf '#!/bin/sh\n' >"$work/tree/build/$program"
  chmod +x "$work/tree/build/$program"
done
cores=$(nproc 2>/dev/null || echo 2)

# run SCRIPT ENV-ARGUMENTS...: prints the -j values of the recorded calls.
run() {
  local script=$1
  shift
  : >"$work/calls"
  env "$@" CALLS="$work/calls" PATH="$work/bin:$PATH" bash "$work/tree/scripts/$script" \
    >"$work/out" 2>&1 || return 1
  grep -oE -- '-j [^ ]+' "$work/calls" | sort -u | tr '\n' ' '
}

for script in demo test; do
  [ "$(run "$script" JOBS=3)" = "-j 3 " ] || fail "$script with JOBS=3: $(cat "$work/calls")"
  [ "$(run "$script" -u JOBS)" = "-j $cores " ] || fail "$script without JOBS: $(cat "$work/calls")"
  for bad in 0 x -2 "1 2"; do
    if run "$script" JOBS="$bad" >/dev/null; then
      fail "$script accepted JOBS='$bad'"
    elif ! grep -q "JOBS must be a positive whole number" "$work/out"; then
      fail "$script with JOBS='$bad' said: $(cat "$work/out")"
    elif [ -s "$work/calls" ]; then
      fail "$script with JOBS='$bad' still built: $(cat "$work/calls")"
    fi
  done
done

[ "$failures" = 0 ] || exit 1
echo "JOBS sets the jobs of scripts/demo and scripts/test"
