# Shared by the MPI tests: the programs, the data, and mpirun set up to run
# several ranks on one machine.
set -u
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mpi_flags=(--oversubscribe --quiet)
[ "$(id -u)" -eq 0 ] && mpi_flags+=(--allow-run-as-root)
# Open MPI's own allocations are not ours to check for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mpi() { local n=$1; shift; mpirun "${mpi_flags[@]}" -np "$n" "$bin/tavorine-train-mpi" "$@"; }
# The report without its time figures and the banner's program name.
steady() { sed -E -e '1s/^tavorine-train(-mpi)? /tavorine-train /' \
  -e 's/^(Seconds required( for this iteration)?: ).*/\1<time>/' -e 's/^(Start time: |Finish time: ).*/\1<time>/'; }
failures=0
check() { if [ "$1" = ok ]; then echo "ok: $2"; else echo "FAILED: $2"; failures=$((failures + 1)); fi; }
same() { if { [ ! -e "$1" ] && [ ! -e "$2" ]; } || cmp -s "$1" "$2"; then check ok "$3"; else check no "$3"; diff "$1" "$2" | head -20; fi; }
