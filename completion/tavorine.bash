# bash completion for tavorine-train, tavorine-train-mpi and tavorine-tag.
# Installed once per command name, so that bash-completion finds it for either;
# can also be sourced directly.

# Sets _tavorine_words (the arguments left of the cursor, the last one being
# the one under completion) and _tavorine_rlword (the part of that argument
# that readline replaces: the text after the last word-break character).
# The line is split at blanks; quotes are taken literally.
_tavorine_context()
{
    local line=${COMP_LINE:0:COMP_POINT}
    read -r -a _tavorine_words <<<"$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        _tavorine_words+=("")
    fi
    local breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
    local i=${#line}
    while ((i > 0)) && [[ $breaks != *"${line:i-1:1}"* ]]; do
        ((i--))
    done
    _tavorine_rlword=${line:i}
}

# Offers the candidates for the value $1 at the end of the argument under
# completion (the whole argument, or the part after "--name="), trimmed to
# what readline replaces.
_tavorine_reply()
{
    local value=$1 candidate
    shift
    local word=${_tavorine_words[${#_tavorine_words[@]} - 1]}
    local prefix=${word:0:${#word}-${#value}}
    local cut=$((${#word} - ${#_tavorine_rlword}))
    COMPREPLY=()
    for candidate in "$@"; do
        if [[ $candidate == "$value"* ]]; then
            candidate=$prefix$candidate
            COMPREPLY+=("${candidate:cut}")
        fi
    done
}

# Resolves an option as typed (-t, --type, --ty) to its short letter, given the
# long names in the order the program tests them and the matching letters.
_tavorine_option_letter()
{
    local typed=$1 longs=$2 letters=$3 i
    if [[ $typed == -? ]]; then
        printf '%s' "${typed:1}"
        return
    fi
    [[ $typed == --?* ]] || return
    typed=${typed#--}
    read -r -a longs <<<"$longs"
    for ((i = 0; i < ${#longs[@]}; i++)); do
        if [[ ${longs[i]} == "$typed" ]]; then
            printf '%s' "${letters:i:1}"
            return
        fi
    done
    for ((i = 0; i < ${#longs[@]}; i++)); do
        if [[ ${longs[i]} == "$typed"* ]]; then
            printf '%s' "${letters:i:1}"
            return
        fi
    done
}

# Completes the command line of either program. $1 is the program's long
# option names, $2 their letters, $3 the letters that take a value.
# Prints nothing; sets _tavorine_option (the letter whose value is under
# completion, empty for none), _tavorine_value (that value as typed so far),
# _tavorine_operand (1 when an operand came before) and _tavorine_values
# (letter=value for every option given before the cursor).
_tavorine_parse()
{
    local longs=$1 letters=$2 valued=$3
    local n=${#_tavorine_words[@]} i word letter
    _tavorine_option="" _tavorine_value="" _tavorine_operand=0
    _tavorine_values=()
    for ((i = 1; i < n; i++)); do
        word=${_tavorine_words[i]}
        if ((_tavorine_operand)) || [[ $word != -?* ]]; then
            if ((i == n - 1)); then
                return
            fi
            _tavorine_operand=1
            continue
        fi
        if [[ $word == --*=* ]]; then
            letter=$(_tavorine_option_letter "${word%%=*}" "$longs" "$letters")
            if ((i == n - 1)); then
                _tavorine_option=$letter _tavorine_value=${word#*=}
                return
            fi
            [[ -n $letter ]] && _tavorine_values+=("$letter=${word#*=}")
            continue
        fi
        ((i == n - 1)) && return
        if [[ $word == --* ]]; then
            letter=$(_tavorine_option_letter "$word" "$longs" "$letters")
            if [[ -n $letter && $valued == *"$letter"* ]]; then
                ((i++))
                if ((i == n - 1)); then
                    _tavorine_option=$letter _tavorine_value=${_tavorine_words[i]}
                    return
                fi
                _tavorine_values+=("$letter=${_tavorine_words[i]}")
            fi
            continue
        fi
        # A group of short options: the first one that takes a value takes the
        # rest of the group, or the next argument.
        local j
        for ((j = 1; j < ${#word}; j++)); do
            letter=${word:j:1}
            if [[ $valued == *"$letter"* ]]; then
                if ((j + 1 < ${#word})); then
                    _tavorine_values+=("$letter=${word:j+1}")
                else
                    ((i++))
                    if ((i == n - 1)); then
                        _tavorine_option=$letter _tavorine_value=${_tavorine_words[i]}
                        return
                    fi
                    _tavorine_values+=("$letter=${_tavorine_words[i]}")
                fi
                break
            fi
        done
    done
}

# The last value given to option letter $1, or $2.
_tavorine_given()
{
    local entry found=$2
    for entry in "${_tavorine_values[@]}"; do
        [[ ${entry:0:1} == "$1" ]] && found=${entry:2}
    done
    printf '%s' "$found"
}

_tavorine_separators()
{
    if [[ $1 == s ]]; then
        _tavorine_reply "$2" space tab comma
    else
        _tavorine_reply "$2" colon equal bar
    fi
}

# Options: long ones with "=" where they take a value.
_tavorine_options()
{
    local arg=$1 longs=$2 letters=$3 valued=$4 i
    local -a names
    read -r -a longs <<<"$longs"
    if [[ $arg == --* ]]; then
        for ((i = 0; i < ${#longs[@]}; i++)); do
            if [[ $valued == *"${letters:i:1}"* ]]; then
                names+=("--${longs[i]}=")
            else
                names+=("--${longs[i]}")
            fi
        done
    else
        for ((i = 0; i < ${#letters}; i++)); do
            [[ ${letters:i:1} == [0-9] ]] && continue
            names+=("-${letters:i:1}")
        done
    fi
    _tavorine_reply "$arg" "${names[@]}"
    if [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# Offers the parameters that the program lists for the chosen task type and
# algorithm, matching $1, each followed by $2.
_tavorine_parameter_names()
{
    local program=${_tavorine_words[0]/#\~/$HOME} line
    local -a names=()
    while read -r line; do
        if [[ $line =~ ^(int|double|string)\ +([^ ]+)\ = ]]; then
            names+=("${BASH_REMATCH[2]}$2")
        fi
    done < <("$program" -t "$(_tavorine_given t m)" -a "$(_tavorine_given a lbfgs)" -H \
        2>/dev/null </dev/null)
    _tavorine_reply "$1" "${names[@]}"
    compopt -o nospace 2>/dev/null
}

_tavorine_train()
{
    local longs="type algorithm set shuffle bias model split holdout cross-validate filter"
    longs+=" negative token-separator value-separator help help-parameters threads quiet version"
    longs+=" curve search progress"
    # Digits stand for the options that have no short form.
    local letters=tapfbmgexFnschHjqv123 valued=tapbmgeFnscj123
    _tavorine_context
    _tavorine_parse "$longs" "$letters" "$valued"
    local arg=${_tavorine_words[${#_tavorine_words[@]} - 1]}
    COMPREPLY=()
    case $_tavorine_option in
        t)
            _tavorine_reply "$_tavorine_value" b m n c binary multi-dense multi-sparse candidate
            ;;
        a)
            local type
            type=$(_tavorine_given t m)
            local -a names=(lbfgs.logistic lbfgs averaged_perceptron ap pegasos.logistic
                truncated_gradient.logistic tg.logistic)
            if [[ $type == b || $type == binary ]]; then
                names+=(pegasos.hinge pegasos.svm truncated_gradient.hinge tg.hinge tg.svm)
            fi
            _tavorine_reply "$_tavorine_value" "${names[@]}"
            ;;
        p)
            local value=$_tavorine_value
            if [[ $value == *=* ]]; then
                case ${value%%=*} in
                    sample) _tavorine_reply "$value" sample=shuffle sample=cycle sample=random ;;
                    linesearch)
                        _tavorine_reply "$value" linesearch=MoreThuente linesearch=Backtracking ;;
                esac
                return 0
            fi
            _tavorine_parameter_names "$value" =
            ;;
        3)
            _tavorine_reply "$_tavorine_value" never auto always
            ;;
        2)
            # --search=NAME or NAME=VALUES: the names, then the user's values.
            [[ $_tavorine_value == *=* ]] || _tavorine_parameter_names "$_tavorine_value" ""
            ;;
        s | c)
            _tavorine_separators "$_tavorine_option" "$_tavorine_value"
            ;;
        m | 1)
            # Files: left to readline's default completion.
            ;;
        b | g | e | F | n | j)
            ;;
        *)
            if ((!_tavorine_operand)) && [[ $arg == -* ]]; then
                _tavorine_options "$arg" "$longs" "$letters" "$valued"
            fi
            ;;
    esac
    return 0
}

_tavorine_tag()
{
    local longs="model test token-separator value-separator negative score probability"
    longs+=" reference comment all false quiet version help threads confusion"
    # Digits stand for the options that have no short form.
    local letters=mtscnwprkafqvhj1 valued=mscnj
    _tavorine_context
    _tavorine_parse "$longs" "$letters" "$valued"
    local arg=${_tavorine_words[${#_tavorine_words[@]} - 1]}
    COMPREPLY=()
    case $_tavorine_option in
        s | c)
            _tavorine_separators "$_tavorine_option" "$_tavorine_value"
            ;;
        n)
            # The labels of the model named by -m (its "@label" lines, which
            # come before the first weight line).
            local model line
            model=$(_tavorine_given m "")
            model=${model/#\~/$HOME}
            local -a labels=()
            if [[ -n $model && -f $model && -r $model ]]; then
                {
                    read -r line
                    while IFS= read -r line && [[ $line == @* ]]; do
                        [[ $line == @label$'\t'* ]] && labels+=("${line#@label$'\t'}")
                    done
                } <"$model"
            fi
            _tavorine_reply "$_tavorine_value" "${labels[@]}"
            ;;
        m | j)
            ;;
        *)
            # After the first data file everything is a data file.
            if ((!_tavorine_operand)) && [[ $arg == -* ]]; then
                _tavorine_options "$arg" "$longs" "$letters" "$valued"
            fi
            ;;
    esac
    return 0
}

complete -o default -F _tavorine_train tavorine-train tavorine-train-mpi
complete -o default -F _tavorine_tag tavorine-tag
