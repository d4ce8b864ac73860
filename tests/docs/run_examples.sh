#!/usr/bin/env bash
# Runs the marked example blocks of one document (README.md or a man page) and
# compares what they print with what the document shows.
#
# Usage: run_examples.sh DOCUMENT BIN_DIR SOURCE_DIR
#
# Markers (see tests/docs/README.md):
#   Markdown: a line "<!-- example -->", "<!-- file: NAME -->" or
#             "<!-- not-run: REASON -->" right before a fenced block.
#   Roff:     a line '.\" example', '.\" file: NAME' or '.\" not-run: REASON'
#             right before ".EX"; the block ends at ".EE".
# An example block is a shell transcript: "$ " starts a command (a trailing
# backslash continues it on the next line), the lines up to the next command
# are its expected output (standard output and standard error together).
# A line "..." stands for any number of lines. Lines beginning
# "Seconds required", "Start time: " or "Finish time: " compare without their
# values, and so does the last column of a search table; trailing blanks and
# trailing empty lines do not count. A command must exit with 0
# unless the next command is "echo $?". A file block is written to NAME in the
# scratch folder. All blocks of a document run in order in one scratch folder
# that holds a copy of examples/, with the programs first on PATH.
set -u
doc=$1
bin_dir=$(cd "$2" && pwd)
src_dir=$(cd "$3" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/blocks" "$work/run"
cp -r "$src_dir/examples" "$work/run/examples"

case $doc in
  *.md) kind=md ;;
  *) kind=roff ;;
esac

# Extract the blocks: blocks/N.kind holds "example", "file NAME" or
# "not-run REASON", blocks/N.line the document line of the block's first
# content line, blocks/N.text the content with roff escapes resolved.
awk -v kind="$kind" -v out="$work/blocks" '
  function unroff(s) {
    gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
    gsub(/\\&/, "", s); gsub(/\\ /, " ", s); gsub(/\\e/, "\\", s)
    return s
  }
  function fail(msg) { printf "%s:%d: %s\n", FILENAME, FNR, msg > "/dev/stderr"; bad = 1 }
  function open_block(what) {
    n++; inside = 1
    print what > (out "/" n ".kind"); close(out "/" n ".kind")
    print FNR + 1 > (out "/" n ".line"); close(out "/" n ".line")
    printf "" > (out "/" n ".text")
  }
  function marker(line,    m) {
    if (kind == "md") {
      if (match(line, /^<!-- *(example|file: *[^ ]+|not-run: .*[^ ]) *-->$/)) {
        m = line; sub(/^<!-- */, "", m); sub(/ *-->$/, "", m); return m
      }
    } else if (match(line, /^\.\\" +(example|file: *[^ ]+|not-run: .*[^ ]) *$/)) {
      m = line; sub(/^\.\\" +/, "", m); sub(/ *$/, "", m); return m
    }
    return ""
  }
  {
    if (inside) {
      if ((kind == "md" && $0 ~ /^```/) || (kind == "roff" && $0 ~ /^\.EE/)) {
        inside = 0; close(out "/" n ".text"); next
      }
      print (kind == "roff" ? unroff($0) : $0) >> (out "/" n ".text")
      next
    }
    opens = (kind == "md") ? ($0 ~ /^```/) : ($0 ~ /^\.EX/)
    if (opens) {
      if (pending != "") {
        m = pending; pending = ""
        sub(/^file: */, "file ", m); sub(/^not-run: */, "not-run ", m)
        open_block(m)
      } else if (kind == "roff" || $0 ~ /^``` *(console|sh|shell|bash) *$/) {
        fail("example block without a marker (example, file: NAME or not-run: REASON)")
        inside = 1; n++; skip[n] = 1
      } else {
        inside = 1; n++; skip[n] = 1
      }
      next
    }
    m = marker($0)
    if (m != "") { pending = m; next }
    if (pending != "" && $0 !~ /^ *$/) { fail("marker not followed by a block"); pending = "" }
  }
  END { if (inside) fail("block not closed"); exit bad }
' "$doc" || exit 1

# Matches expected lines (with "..." wildcards) against actual lines; prints
# nothing on success, else a unified-style report.
compare() {
  awk '
    function norm(s) {
      sub(/[ \t]+$/, "", s)
      # The rows of a search table end with their seconds.
      if (s ~ /^===== Search summary: /) table = 1
      else if (s ~ /^(Best |No value )/) table = 0
      else if (table && s !~ /Accuracy/ && s != "...") sub(/[^ ]+$/, "<time>", s)
      if (s ~ /^Seconds required( for this iteration)?: /) sub(/: .*/, ": <time>", s)
      else if (s ~ /^(Start|Finish) time: /) sub(/: .*/, ": <time>", s)
      return s
    }
    FNR == 1 { f++; table = 0 }
    f == 1 { e[++ne] = norm($0) }
    f == 2 { a[++na] = norm($0) }
    END {
      while (ne > 0 && e[ne] == "") ne--
      while (na > 0 && a[na] == "") na--
      # ok[i, j]: expected lines i.. match actual lines j..
      for (j = na + 1; j >= 1; j--) ok[ne + 1, j] = (j == na + 1)
      for (i = ne; i >= 1; i--) {
        for (j = na + 1; j >= 1; j--) {
          if (e[i] == "...") ok[i, j] = ok[i + 1, j] || (j <= na && ok[i, j + 1])
          else ok[i, j] = (j <= na && e[i] == a[j] && ok[i + 1, j + 1])
        }
      }
      if (ok[1, 1]) exit 0
      print "--- expected"; for (i = 1; i <= ne; i++) print "  " e[i]
      print "--- actual"
      for (j = 1; j <= na && j <= 60; j++) print "  " a[j]
      if (na > 60) print "  [" na - 60 " more lines]"
      exit 1
    }
  ' "$1" "$2"
}

failures=0
examples=0
for kind_file in $(ls "$work/blocks"/*.kind 2>/dev/null | sort -V); do
  base=${kind_file%.kind}
  read -r what arg <"$kind_file"
  first_line=$(cat "$base.line")
  case $what in
    not-run)
      echo "not run: $doc:$first_line ($arg)"
      continue ;;
    file)
      cp "$base.text" "$work/run/$arg"
      continue ;;
  esac
  examples=$((examples + 1))
  # Split the transcript into commands and expected outputs.
  cmd_dir="$work/cmds.$(basename "$base")"
  mkdir "$cmd_dir"
  awk -v dir="$cmd_dir" '
    function flush() { if (n) { close(dir "/" n ".cmd"); close(dir "/" n ".exp") } }
    cont { print >> (dir "/" n ".cmd"); cont = /\\$/; next }
    /^\$ / {
      flush(); n++
      print FNR > (dir "/" n ".at"); close(dir "/" n ".at")
      print substr($0, 3) > (dir "/" n ".cmd"); printf "" > (dir "/" n ".exp")
      cont = /\\$/; next
    }
    {
      if (!n) { print "output before the first command" > "/dev/stderr"; exit 1 }
      print >> (dir "/" n ".exp")
    }
    END { flush(); print n > (dir "/count") }
  ' "$base.text" || { echo "$doc:$first_line: malformed transcript" >&2; failures=$((failures + 1)); continue; }
  count=$(cat "$cmd_dir/count")
  script="$cmd_dir/script.sh"
  : >"$script"
  for ((i = 1; i <= count; i++)); do
    {
      echo "{"
      cat "$cmd_dir/$i.cmd"
      echo "} >'$cmd_dir/$i.out' 2>&1"
      echo "__status=\$?; echo \$__status >'$cmd_dir/$i.status'; (exit \$__status)"
    } >>"$script"
  done
  (cd "$work/run" && PATH="$bin_dir:$PATH" LC_ALL=C timeout 300 bash "$script" </dev/null)
  for ((i = 1; i <= count; i++)); do
    at=$((first_line + $(cat "$cmd_dir/$i.at") - 1))
    where="$doc:$at: \$ $(head -n 1 "$cmd_dir/$i.cmd")"
    if [ ! -f "$cmd_dir/$i.status" ]; then
      echo "FAIL $where: did not finish" >&2; failures=$((failures + 1)); break
    fi
    status=$(cat "$cmd_dir/$i.status")
    next_cmd=""
    [ -f "$cmd_dir/$((i + 1)).cmd" ] && next_cmd=$(cat "$cmd_dir/$((i + 1)).cmd")
    if [ "$status" != 0 ] && [ "$next_cmd" != 'echo $?' ]; then
      echo "FAIL $where: exit status $status (show it with 'echo \$?' if it is meant)" >&2
      sed 's/^/  /' "$cmd_dir/$i.out" | head -n 20 >&2
      failures=$((failures + 1))
      continue
    fi
    if ! report=$(compare "$cmd_dir/$i.exp" "$cmd_dir/$i.out"); then
      echo "FAIL $where: output differs" >&2
      echo "$report" >&2
      failures=$((failures + 1))
    fi
  done
done

if [ "$examples" = 0 ]; then
  echo "$doc: no example block found" >&2
  exit 1
fi
if [ "$failures" != 0 ]; then
  echo "$doc: $failures failing example command(s)" >&2
  exit 1
fi
echo "$doc: $examples example blocks passed"
