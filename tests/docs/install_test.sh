#!/usr/bin/env bash
# Installs the build into a temporary prefix with cmake --install and checks
# that the programs, manual pages, completion and documentation land where
# man, bash-completion and users look for them.
# Usage: install_test.sh BUILD_DIR
set -u
build_dir=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if ! cmake --install "$build_dir" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log" >&2; rm -f "$prefix.log"
  echo "FAIL cmake --install" >&2
  exit 1
fi
rm -f "$prefix.log"
expected="bin/tavorine-tag
bin/tavorine-train
share/bash-completion/completions/tavorine-tag
share/bash-completion/completions/tavorine-train
share/doc/tavorine/README.md
share/doc/tavorine/copyright
share/man/man1/tavorine-tag.1.gz
share/man/man1/tavorine-train.1.gz"
# The MPI trainer is built where MPI is found.
if [ -x "$build_dir/tavorine-train-mpi" ]; then
  expected=$(printf '%s\n' "$expected" bin/tavorine-train-mpi share/bash-completion/completions/tavorine-train-mpi \
    share/man/man1/tavorine-train-mpi.1.gz | LC_ALL=C sort)
fi
actual=$(cd "$prefix" && find . -type f ! -path './share/doc/tavorine/examples/*' | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL installed files differ:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2
  exit 1
fi
# The examples that the README's tutorial uses are installed with it.
for file in binary.train.txt binary.test.txt multi.train.txt multi.test.txt README.md; do
  [ -f "$prefix/share/doc/tavorine/examples/$file" ] || { echo "FAIL no example $file" >&2; exit 1; }
done
# man finds the pages through the prefix.
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" MANWIDTH=80 man -P cat tavorine-train 2>/dev/null | grep -q '^EXAMPLES$' ||
    { echo "FAIL man does not find tavorine-train under the prefix" >&2; exit 1; }
fi
"$prefix/bin/tavorine-train" -h >/dev/null || { echo "FAIL the installed trainer does not run" >&2; exit 1; }
echo "installed files are in place"
