#!/usr/bin/env bash
# Sources the bash completion and checks what it offers for a table of
# command lines. Usage: completion_test.sh BIN_DIR SOURCE_DIR
set -u
bin_dir=$(cd "$1" && pwd)
src_dir=$(cd "$2" && pwd)
export PATH="$bin_dir:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '@tavorine\tlinear\tmulti\tdense\n@bias\t1\n@label\tsports\n@label\tpolitics\n@label\tscience\n0.5\tgoal\tsports\n' >news.model

# shellcheck source=/dev/null
source "$src_dir/completion/tavorine.bash"

failures=0
# check LINE EXPECTED...: completes at the end of LINE; EXPECTED is the sorted
# list of offers ("-" for none).
check() {
    local line=$1
    shift
    local expected="$*"
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDBREAKS=${wordbreaks:-$' \t\n"\'><=;|&(:'}
    read -r -a COMP_WORDS <<<"$line"
    COMP_CWORD=${#COMP_WORDS[@]}
    [[ $line == *' ' ]] || COMP_CWORD=$((COMP_CWORD - 1))
    COMPREPLY=()
    case ${COMP_WORDS[0]} in
        tavorine-train) _tavorine_train ;;
        tavorine-tag) _tavorine_tag ;;
    esac
    local actual
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    actual=${actual% }
    [[ -z $actual ]] && actual=-
    if [[ $actual != "$expected" ]]; then
        echo "FAIL '$line': expected [$expected], got [$actual]" >&2
        failures=$((failures + 1))
    fi
}

# Options.
check 'tavorine-train --cross' --cross-validate
check 'tavorine-train --qu' --quiet
check 'tavorine-train --cu' --curve=
check 'tavorine-train --se' --search= --set=
check 'tavorine-train -a lbfgs --search=c' c1 c2
check 'tavorine-train -t b -a pegasos.hinge --search=' c epsilon eta max_iterations n period sample
check 'tavorine-train --search=c2=0.1,' -
check 'tavorine-train --progress=a' always auto
check 'tavorine-train --pro' --progress=
check 'tavorine-train -' -F -H -a -b -c -e -f -g -h -j -m -n -p -q -s -t -v -x
check 'tavorine-train --help' --help --help-parameters
check 'tavorine-train --ver' --version
check 'tavorine-train --ty' --type=
check 'tavorine-tag --pro' --probability
check 'tavorine-tag --conf' --confusion
check 'tavorine-tag --' --all --comment --confusion --false --help --model= --negative= --probability --quiet \
    --reference --score --test --threads= --token-separator= --value-separator= --version
check 'tavorine-tag -' -a -c -f -h -j -k -m -n -p -q -r -s -t -v -w
check 'tavorine-train --thr' --threads=
check 'tavorine-train -j ' -
check 'tavorine-tag -j 2 -' -a -c -f -h -j -k -m -n -p -q -r -s -t -v -w
check 'tavorine-train data.txt --' -
check 'tavorine-tag -m news.model data.txt --' -

# Task types, with the value in the next argument or after "=".
check 'tavorine-train -t ' b binary c candidate m multi-dense multi-sparse n
check 'tavorine-train --type=multi-' multi-dense multi-sparse
check 'tavorine-train --ty=ca' candidate
check 'tavorine-train -fx -t c' c candidate

# Algorithms: the hinge-loss ones only for binary data.
check 'tavorine-train -a pe' pegasos.logistic
check 'tavorine-train -t b -a pe' pegasos.hinge pegasos.logistic pegasos.svm
check 'tavorine-train -tb --algorithm=tg.' tg.hinge tg.logistic tg.svm
check 'tavorine-train -t n -a tg' tg.logistic
check 'tavorine-train -t binary -a truncated_gradient.' truncated_gradient.hinge truncated_gradient.logistic

# Separator words.
check 'tavorine-train -s t' tab
check 'tavorine-train --value-separator=' bar colon equal
check 'tavorine-tag -c ' bar colon equal
check 'tavorine-tag --token-sep=c' comma

# Parameter names come from the program's own listing; some have value words.
check 'tavorine-train -t b -p max_' max_iterations= max_linesearch=
check 'tavorine-train -a lbfgs -p c' c1= c2=
check 'tavorine-train -p linesearch=' Backtracking MoreThuente
check 'tavorine-train -p sample=c' cycle

# Labels of the model for the tagger's -n; files are left to readline.
check 'tavorine-tag -m news.model -n ' politics science sports
check 'tavorine-tag --model=news.model -t -n s' science sports
check 'tavorine-tag -n ' -
check 'tavorine-tag -m ' -

# Without "=" among the word-break characters the whole argument is replaced.
wordbreaks=$' \t\n'
check 'tavorine-train --type=multi-' --type=multi-dense --type=multi-sparse
check 'tavorine-train -p linesearch=B' linesearch=Backtracking
unset wordbreaks

# The commands are registered with the default completion as fallback.
for program in tavorine-train tavorine-tag; do
    if [[ $(complete -p "$program") != "complete -o default -F "* ]]; then
        echo "FAIL: $program is registered as: $(complete -p "$program")" >&2
        failures=$((failures + 1))
    fi
done

if ((failures)); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion checks passed"
