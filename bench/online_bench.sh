#!/usr/bin/env bash
# Builds and runs the online trainers' epoch benchmark (optimised, outside the
# CMake tree so that it never slows the ordinary build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TMPDIR:-/tmp}/tavorine_online_bench"
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -I"$root" "$root/bench/online_bench.cpp" -o "$out"
"$out"
