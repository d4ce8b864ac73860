#!/usr/bin/env bash
# Checks the manual pages against the programs: the same options as -h lists,
# each with its default; the version of the banner; and for tavorine-train the
# algorithms of -h with their aliases and task types, and every parameter that
# -H lists for each offered task type, with its type and default.
# Usage: man_sync_test.sh BIN_DIR SOURCE_DIR
set -u
bin_dir=$(cd "$1" && pwd)
src_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

entries() { awk -f "$here/man_entries.awk" "$1"; }

check_options() {
  local program=$1 page=$2 banner_option=$3 from_help from_man
  # "-t --type", or "--curve" for an option without a short form.
  from_help=$("$bin_dir/$program" -h | grep -oE '^  (-[A-Za-z],|   ) --[a-z-]+' |
    sed -E 's/^ +//; s/,//' | sort)
  from_man=$(entries "$page" | awk -F'\037' '$1 == "OPTIONS" { print $3 }' |
    sed -E 's/^(-[A-Za-z]) *, *(--[a-z-]+).*/\1 \2/; t; s/^(--[a-z-]+).*/\1/' | sort)
  if [ "$from_help" != "$from_man" ]; then
    fail "$page: the options differ from '$program -h':"
    diff <(echo "$from_help") <(echo "$from_man") | sed 's/^/  /' >&2
  fi
  while IFS=$'\037' read -r _ _ tag _ body; do
    case $tag in *--help*|*--version*) continue ;; esac
    [[ $body == *default* ]] || fail "$page: option '$tag' names no default"
  done < <(entries "$page" | awk -F'\037' '$1 == "OPTIONS"')
  local version th
  version=$("$bin_dir/$program" "$banner_option" | head -n 1 | awk '{ print $2 }')
  th=$(grep -m 1 '^\.TH' "$page")
  [[ $th == *"\"tavorine $version\""* ]] || fail "$page: .TH does not name version $version: $th"
}

check_options tavorine-train "$src_dir/doc/tavorine-train.1" -h
check_options tavorine-tag "$src_dir/doc/tavorine-tag.1" -v

page=$src_dir/doc/tavorine-train.1
train=$bin_dir/tavorine-train
all_types="b m n c"

# Algorithms: the names of -h, the task types and aliases of the man page.
from_help=$("$train" -h | sed -n '/--algorithm=NAME/,/--set=NAME/p' |
  grep -oE '^      [a-z_]+\.?[a-z_]*' | sed 's/^ *//' | sort)
from_man=$(entries "$page" | awk -F'\037' '$1 == "ALGORITHMS" { print $3 }' | sort)
if [ "$from_help" != "$from_man" ]; then
  fail "$page: the algorithms differ from 'tavorine-train -h':"
  diff <(echo "$from_help") <(echo "$from_man") | sed 's/^/  /' >&2
fi

declare -A offered
while IFS=$'\037' read -r _ _ algorithm own _; do
  case $own in
    *"every task type"*) offered[$algorithm]=$all_types ;;
    *"binary only"*) offered[$algorithm]=b ;;
    *) fail "$page: $algorithm says neither 'every task type' nor 'binary only'"; continue ;;
  esac
  for type in $all_types; do
    if "$train" -t "$type" -a "$algorithm" -H >/dev/null 2>&1; then works=1; else works=0; fi
    documented=0
    [[ " ${offered[$algorithm]} " == *" $type "* ]] && documented=1
    [ "$works" = "$documented" ] ||
      fail "$page: $algorithm for -t $type: documented $documented, offered $works"
  done
  aliases=$(sed -nE 's/.*\(aliases? ([^;]*);.*/\1/p' <<<"$own" | tr -d ',')
  for alias in $aliases; do
    [ "$("$train" -t b -a "$alias" -H 2>&1)" = "$("$train" -t b -a "$algorithm" -H 2>&1)" ] ||
      fail "$page: '$alias' is not an alias of $algorithm"
  done
done < <(entries "$page" | awk -F'\037' '$1 == "ALGORITHMS"')

# Parameters: each subsection names its algorithms; an entry is
# "NAME (TYPE, default ...)", or names that are "As for" another algorithm.
parameters=$(entries "$page" | awk -F'\037' '$1 == "ALGORITHM PARAMETERS" { print $2 "\037" $3 "\037" $5 }')
# documented ALGORITHM NAME: prints "TYPE<TAB>DEFAULT TEXT", or nothing.
documented() {
  local algorithm=$1 name=$2 section tag body other
  while IFS=$'\037' read -r section tag body; do
    [[ ", $section, " == *", $algorithm, "* ]] || continue
    if [[ $tag =~ ^([a-z0-9_]+)\ \((int|double|string),\ default\ (.*)\)$ ]]; then
      if [ "${BASH_REMATCH[1]}" = "$name" ]; then
        printf '%s\t%s\n' "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
        return
      fi
    elif [[ ", $tag, " == *", $name, "* && $body =~ ^As\ for\ ([a-z_.]+)\.?$ ]]; then
      other=${BASH_REMATCH[1]}
      documented "${other%.}" "$name"
      return
    fi
  done <<<"$parameters"
}

for algorithm in "${!offered[@]}"; do
  listed=""
  for type in ${offered[$algorithm]}; do
    while read -r ptype name _ value; do
      listed+=" $name"
      value=${value#\'}; value=${value%\'}
      doc=$(documented "$algorithm" "$name")
      if [ -z "$doc" ]; then
        fail "$page: $algorithm (-t $type) has the parameter $name, which is not documented"
        continue
      fi
      dtype=${doc%%$'\t'*} ddefault=${doc#*$'\t'}
      [ "$dtype" = "$ptype" ] || fail "$page: $algorithm $name is $ptype, documented as $dtype"
      tokens=" $(tr ',;()' '    ' <<<"$ddefault" | tr -s ' ') "
      [[ $tokens == *" $value "* ]] ||
        fail "$page: $algorithm (-t $type) $name defaults to $value, documented as '$ddefault'"
    done < <("$train" -t "$type" -a "$algorithm" -H | sed -nE 's/^   (int|double|string) +/\1 /p')
  done
  # Every documented parameter exists.
  while IFS=$'\037' read -r section tag _; do
    [[ ", $section, " == *", $algorithm, "* ]] || continue
    for name in $(sed -E 's/ \(.*//; s/,/ /g' <<<"$tag"); do
      [[ "$listed " == *" $name "* ]] || fail "$page: $algorithm documents $name, which -H does not list"
    done
  done <<<"$parameters"
done

if [ "$failures" != 0 ]; then
  echo "$failures mismatch(es) between the manual pages and the programs" >&2
  exit 1
fi
echo "manual pages agree with -h and -H"
