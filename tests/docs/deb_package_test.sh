#!/usr/bin/env bash
# Builds the Debian package with CPack from the build folder, unpacks it into
# a temporary root and runs both programs from there.
# Usage: deb_package_test.sh BUILD_DIR SOURCE_DIR. Exits with 77 (skipped)
# when cpack or dpkg-deb is not installed.
set -u
build_dir=$(cd "$1" && pwd)
src_dir=$(cd "$2" && pwd)
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

if ! (cd "$build_dir" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL cpack -G DEB" >&2
  exit 1
fi
debs=("$work"/pkg/*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL expected one package, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

# What the control file says.
version=$("$build_dir/tavorine-train" -h | head -n 1 | awk '{ print $2 }')
[ "$(dpkg-deb -f "$deb" Package)" = tavorine ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends," == *", liblbfgs0 "* || ", $depends," == *", liblbfgs0,"* ]] ||
  fail "Depends does not name liblbfgs0: $depends"
# A maintainer with a name and an address, as Debian wants it.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^tavorine\ [^\<\>]*\<[^@\ ]+@[^@\ ]+\>$ ]] || fail "maintainer: $maintainer"
# The README names the file that cpack makes.
named=$(grep -oE 'tavorine_[0-9.]+_[a-z0-9]+\.deb' "$src_dir/README.md" | sort -u)
[ "$named" = "$(basename "$deb")" ] || fail "README names '$named', cpack made $(basename "$deb")"

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tavorine-train usr/bin/tavorine-tag \
    usr/share/man/man1/tavorine-train.1.gz usr/share/man/man1/tavorine-tag.1.gz \
    usr/share/doc/tavorine/copyright \
    usr/share/bash-completion/completions/tavorine-train \
    usr/share/bash-completion/completions/tavorine-tag \
    usr/share/doc/tavorine/README.md usr/share/doc/tavorine/examples/binary.train.txt; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for program in tavorine-train tavorine-tag; do
  [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
  # Compressed as gzip -9n does it, and the page it holds is the source's.
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] && { cmp -s <(gzip -dc "$page") "$src_dir/doc/$program.1" ||
    fail "/usr/share/man/man1/$program.1.gz is not doc/$program.1"; }
done
# The copyright file is in the machine-readable format and holds the licence of LICENSE.
copyright=$root/usr/share/doc/tavorine/copyright
if [ -f "$copyright" ]; then
  head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file does not declare its format"
  grep -q '^License: Expat$' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
  cmp -s <(sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
    <(sed -n '5,$p' "$src_dir/LICENSE") || fail "the copyright file's licence text is not LICENSE's"
fi

# Both programs run from the unpacked root and agree with the build's.
examples=$root/usr/share/doc/tavorine/examples
run() {
  local bin=$1 out=$2
  mkdir -p "$out"
  (cd "$out" &&
    "$bin/tavorine-train" -t m -m multi.model "$examples/multi.train.txt" >train.log &&
    "$bin/tavorine-tag" -m multi.model -t -q <"$examples/multi.test.txt" >tag.out)
}
if ! run "$root/usr/bin" "$work/packaged"; then
  fail "the packaged programs failed"
elif ! run "$build_dir" "$work/built"; then
  fail "the built programs failed"
else
  grep -q '^Accuracy: ' "$work/packaged/tag.out" || fail "no evaluation from the packaged tagger"
  cmp -s "$work/packaged/multi.model" "$work/built/multi.model" ||
    fail "the packaged trainer writes another model"
  cmp -s "$work/packaged/tag.out" "$work/built/tag.out" || fail "the packaged tagger tags otherwise"
fi
if command -v man >/dev/null; then
  MANWIDTH=80 man -P cat -l "$root/usr/share/man/man1/tavorine-tag.1.gz" 2>&1 | grep -q '^SYNOPSIS$' ||
    fail "the packaged manual page does not render"
fi
bash -c 'source "$1" && complete -p tavorine-train >/dev/null && complete -p tavorine-tag >/dev/null' \
  _ "$root/usr/share/bash-completion/completions/tavorine-tag" ||
  fail "the packaged completion does not register both programs"

[ "$failures" = 0 ] || exit 1
echo "$(basename "$deb"): Depends: $depends"
