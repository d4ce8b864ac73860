#!/usr/bin/env bash
# Faults in any rank's share give the one error line of one process, status
# 1, no model written over the old one; online algorithms are refused.
. "$(dirname "$0")/lib.sh"
head -c 20000 "$examples/binary.train.txt" | sed '$d' > part.txt
{ cat part.txt; echo 'x bad_label'; } > bad_last.txt
{ echo '+1 ok'; echo 'x bad_label'; cat part.txt; } > bad_first.txt
printf '@boi\n+ a\n- b\n@eoi\n@boi\n- c\n@boi\n+ a\n' > no_truth.txt
cat "$examples/candidate.train.txt" no_truth.txt > cand_bad.txt
gzip -c bad_last.txt > bad_last.gz
cases=(
  "b|bad_last.txt"
  "b|bad_first.txt $examples/binary.test.txt"
  "b|$examples/binary.train.txt bad_last.txt"
  "b|$examples/binary.train.txt missing.txt bad_first.txt"
  "b|bad_last.gz"
  "m|$examples/multi.train.txt missing.gz"
  "c|cand_bad.txt"
  "c|$examples/candidate.train.txt no_truth.txt"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r type files <<<"$entry"
  echo old > model
  # shellcheck disable=SC2086
  "$bin/tavorine-train" -t $type -m model $files > one.out 2> one.err
  echo "status $?" >> one.err
  for n in 2 4; do
    # shellcheck disable=SC2086
    TAVORINE_BLOCK_BYTES=700 mpi $n -t $type -m model $files > np.out 2> np.err
    echo "status $?" >> np.err
    same one.err np.err "-t $type $files: -np $n reports the error of one process"
    steady < one.out > a; steady < np.out > b
    same a b "-t $type $files: -np $n prints the report of one process up to the error"
    [ "$(cat model)" = old ] && check ok "-np $n keeps the old model" || check no "-np $n keeps the old model"
  done
done
mpi 2 -t b -a averaged_perceptron -m model "$examples/binary.train.txt" > out 2> err
echo "status $?" >> err
printf '%s\n' "ERROR: class tavorine::trainer::needs_one_process: averaged_perceptron trains in one process only; run it with -np 1" "status 1" > expected
same expected err "an online algorithm is refused with several ranks"
grep -q '^Reading' out && check no "refused before reading" || check ok "refused before reading"
mpi 1 -t b -a averaged_perceptron "$examples/binary.train.txt" > /dev/null 2>&1 && check ok "an online algorithm trains with one rank" ||
  check no "an online algorithm trains with one rank"
echo "$failures failed"
[ "$failures" -eq 0 ]
