#!/usr/bin/env bash
# One rank gives the bytes of tavorine-train; several ranks give the same
# statistics, the same bytes on every run (2 and 3 ranks), and with tight convergence the
# same objective and held-out accuracy as one process.
. "$(dirname "$0")/lib.sh"
gzip -c "$examples/multi.train.txt" > multi.train.gz
xz -c "$examples/binary.test.txt" > binary.test.xz
cases=(
  "b|-e 2|$examples/binary.train.txt $examples/binary.test.txt"
  "m|-e 2|$examples/multi.train.txt $examples/multi.test.txt"
  "n|-g 3 -x|$examples/multi.train.txt"
  "n|-f -g 4 -e 1|multi.train.gz $examples/multi.test.txt"
  "b|-e 2|$examples/binary.train.txt binary.test.xz"
  "c|-e 2|$examples/candidate.train.txt $examples/candidate.test.txt"
  "c|-p c1=0.5|$examples/candidate.train.txt"
)
# Half of the cases per run ("first" or "second"), so that CTest runs them side by side.
half=${2:-all}
for i in "${!cases[@]}"; do
  entry=${cases[$i]}
  { [ "$half" = first ] && [ $((i % 2)) = 1 ]; } && continue
  { [ "$half" = second ] && [ $((i % 2)) = 0 ]; } && continue
  IFS='|' read -r type opts files <<<"$entry"
  rm -f ./*.model
  label="-t $type $opts"
  # shellcheck disable=SC2086
  "$bin/tavorine-train" -t $type $opts -m one.model $files 2>&1 | steady > one.out
  # shellcheck disable=SC2086
  mpi 1 -t $type $opts -m np1.model $files 2>&1 | steady | sed 's/np1.model/one.model/' > np1.out
  same one.out np1.out "$label: -np 1 report equals tavorine-train's"
  same one.model np1.model "$label: -np 1 model equals tavorine-train's"
  for n in 2 3; do
    for run in a b; do
      # shellcheck disable=SC2086
      TAVORINE_BLOCK_BYTES=1500 mpi $n -t $type $opts -m $run.model $files 2>&1 | steady | sed "s/$run.model/X/" > $run.out
    done
    same a.out b.out "$label: -np $n twice gives the same report"
    same a.model b.model "$label: -np $n twice gives the same model"
    grep -E '^(Number|- |Task|Training|Instance|Bias|Holdout|Cross|Attribute)' one.out > one.stats
    grep -E '^(Number|- |Task|Training|Instance|Bias|Holdout|Cross|Attribute)' a.out > a.stats
    same one.stats a.stats "$label: -np $n reads the data set of one process"
    [ "$n" = 3 ] || continue
    tight=(-p epsilon=1e-12 -p delta=1e-14)
    # shellcheck disable=SC2086
    "$bin/tavorine-train" -t $type $opts "${tight[@]}" $files | grep -E '^(Loss|Accuracy)' | tail -2 > one.end
    # shellcheck disable=SC2086
    mpi $n -t $type $opts "${tight[@]}" $files | grep -E '^(Loss|Accuracy)' | tail -2 > a.end
    same one.end a.end "$label: -np $n converges to the objective and accuracy of one process"
  done
done
echo "$failures failed"
[ "$failures" -eq 0 ]
