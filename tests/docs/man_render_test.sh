#!/usr/bin/env bash
# Renders the manual pages with groff (every warning on) and man, and fails
# on any warning or on a missing section.
# Usage: man_render_test.sh SOURCE_DIR. Exits with 77 (skipped) only when
# neither groff nor man is installed.
set -u
src_dir=$(cd "$1" && pwd)
have_groff=0 have_man=0
command -v groff >/dev/null && have_groff=1
command -v man >/dev/null && have_man=1
if [ "$have_groff" = 0 ] && [ "$have_man" = 0 ]; then
  echo "neither groff nor man is installed"
  exit 77
fi
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in "$src_dir"/doc/*.1; do
  name=$(basename "$page")
  if [ "$have_groff" = 1 ]; then
    if ! groff -man -Tutf8 -ww "$page" >"$work/out" 2>"$work/err"; then
      fail "$name: groff failed"
    fi
    if [ -s "$work/err" ]; then
      fail "$name: groff warns:"
      sed 's/^/  /' "$work/err" >&2
    fi
  fi
  if [ "$have_man" = 1 ]; then
    if ! MANWIDTH=80 man --warnings -P cat -l "$page" >"$work/out" 2>"$work/err"; then
      fail "$name: man -l failed"
    fi
    if [ -s "$work/err" ]; then
      fail "$name: man -l warns:"
      sed 's/^/  /' "$work/err" >&2
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "DATA FORMATS" "MODEL FILE" "EXIT STATUS" \
        EXAMPLES "SEE ALSO"; do
      grep -q "^$section\$" "$work/out" || fail "$name: no section $section in the rendered page"
    done
    # The name line is what apropos and whatis index.
    program=${name%.1}
    grep -qE "^ +$program - " "$work/out" || fail "$name: the NAME line does not name $program"
  fi
done
[ "$failures" = 0 ] || exit 1
echo "manual pages render without warnings"
