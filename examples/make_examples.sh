#!/usr/bin/env bash
# Regenerates the example data sets in this folder from the CSV files that
# Debian's python3-sklearn package ships (version 1.2.1+dfsg-1 was used).
#
#   binary.{train,test}.txt     Breast Cancer Wisconsin (Diagnostic), +1 = malignant
#   multi.{train,test}.txt      Iris, labels setosa / versicolor / virginica
#   candidate.{train,test}.txt  Iris again, one candidate per label
#
# Split: the 5th, 10th, 15th, ... instance of a source file (1-based, in file
# order) goes to the test part, every other instance to the training part.
# Values are copied as written in the CSV, so reruns give identical files.
#
# Usage: make_examples.sh [OUTPUT_DIR]   (default: the folder of this script)
# SKLEARN_DATA may name the folder that holds breast_cancer.csv and iris.csv.
# When neither that folder nor the installed package has them, the package is
# fetched with `apt-get download` and unpacked into a temporary folder (no root
# and none of its dependencies needed).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here}
mkdir -p "$out"

pkg=python3-sklearn
data=${SKLEARN_DATA:-/usr/lib/python3/dist-packages/sklearn/datasets/data}
tmp=

cleanup() { if [ -n "$tmp" ]; then rm -rf "$tmp"; fi; }
trap cleanup EXIT

if [ ! -f "$data/breast_cancer.csv" ] || [ ! -f "$data/iris.csv" ]; then
    tmp=$(mktemp -d)
    echo "fetching $pkg to read its data files" >&2
    # as root apt may warn that it downloads unsandboxed; that is harmless here
    (cd "$tmp" && apt-get download "$pkg" >&2)
    dpkg-deb -x "$tmp"/"$pkg"_*.deb "$tmp/root"
    data=$tmp/root/usr/lib/python3/dist-packages/sklearn/datasets/data
fi

# The data these files were made from; another package version may differ.
check() {
    local got
    got=$(sha256sum "$1" | cut -d' ' -f1)
    if [ "$got" != "$2" ]; then
        echo "warning: $1 differs from the file these examples were made from" >&2
    fi
}
check "$data/breast_cancer.csv" fed3eb72d0575ef6192293f5093c6e801b1476b577d0386bf4455504522172ed
check "$data/iris.csv" f13ffa8fdd56fd8e6c8d16d4081a3fbd3114bcd0aae4256c43205169cd9d1449

# Column names as the package's loader gives them, with blanks turned into '_'
# so that each name stays one token.
cancer_names="mean_radius mean_texture mean_perimeter mean_area mean_smoothness
mean_compactness mean_concavity mean_concave_points mean_symmetry
mean_fractal_dimension radius_error texture_error perimeter_error area_error
smoothness_error compactness_error concavity_error concave_points_error
symmetry_error fractal_dimension_error worst_radius worst_texture
worst_perimeter worst_area worst_smoothness worst_compactness worst_concavity
worst_concave_points worst_symmetry worst_fractal_dimension"
iris_names="sepal_length_cm sepal_width_cm petal_length_cm petal_width_cm"

# The first CSV line is a header: count, number of columns, then the class
# names in target order. Each later line holds the values and the target index.
# mode: binary | multi | candidate. Writes PREFIX.train.txt and PREFIX.test.txt.
convert() {
    local mode=$1 csv=$2 names=$3 prefix=$4
    LC_ALL=C awk -F, -v mode="$mode" -v names="$names" \
        -v train="$out/$prefix.train.txt" -v test="$out/$prefix.test.txt" '
    { sub(/\r$/, "") }
    NR == 1 {
        nf = split(names, name, /[ \n]+/)
        if (nf != $2) { print "column names do not match " FILENAME > "/dev/stderr"; exit 1 }
        expected = $1
        nl = NF - 2
        for (i = 1; i <= nl; i++) label[i - 1] = $(i + 2)
        printf "" > train; printf "" > test
        next
    }
    $0 == "" { next }
    {
        if (NF != nf + 1) { print "bad line " NR " in " FILENAME > "/dev/stderr"; exit 1 }
        n++
        dest = (n % 5 == 0) ? test : train
        y = $NF
        if (mode == "binary") {
            # target 0 is malignant, the class a screening wants to find
            line = (y == 0) ? "+1" : "-1"
            for (i = 1; i <= nf; i++) line = line " " name[i] ":" $i
            print line > dest
        } else if (mode == "multi") {
            line = label[y]
            for (i = 1; i <= nf; i++) line = line " " name[i] ":" $i
            print line > dest
        } else {
            print "@boi" > dest
            for (k = 0; k < nl; k++) {
                line = (k == y) ? "+" : "-"
                for (i = 1; i <= nf; i++) line = line " " name[i] "_" label[k] ":" $i
                print line > dest
            }
            print "@eoi" > dest
        }
    }
    END {
        if (n != expected) { print FILENAME ": " n " instances, header says " expected > "/dev/stderr"; exit 1 }
    }
    ' "$csv"
}

convert binary "$data/breast_cancer.csv" "$cancer_names" binary
convert multi "$data/iris.csv" "$iris_names" multi
convert candidate "$data/iris.csv" "$iris_names" candidate

for f in binary multi candidate; do
    for part in train test; do
        file=$out/$f.$part.txt
        if [ "$f" = candidate ]; then
            count=$(grep -c '^@boi$' "$file")
        else
            count=$(grep -c . "$file")
        fi
        echo "$f.$part.txt: $count instances, $(wc -c < "$file") bytes"
    done
done
