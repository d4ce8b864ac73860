#!/usr/bin/env python3
"""Prepares the real benchmark data sets in bench/data/ (never committed).

fmnist-multi, fmnist-binary: Fashion-MNIST from the Debian package
  dataset-fashion-mnist; the package's own 60000/10000 train/test split;
  784 pixel features p0..p783 scaled to [0, 1] (zeros omitted); the binary
  task is class 0 (T-shirt/top) against the rest.
debpkg-multi, debpkg-binary: the Debian package lists of this machine
  (/var/lib/apt/lists/*Packages*), one instance per package, labelled by its
  Section (sections with fewer than 20 packages dropped); features are the
  words of the short description (w_), the parts of the package name (n_),
  the debtags (t_) and the names of the dependencies (d_), each present
  feature weighted 1/sqrt(count) so that every instance has unit norm. The
  packages are sorted by name; every fifth one is in the test split. The
  binary task is Section libs against the rest.

Each set is written as NAME.train.txt / NAME.test.txt (this project's
format) and NAME.train.svm / NAME.test.svm (numbered features, 1-based,
ascending, for the other tool), with the same instances in the same order.
"""

import glob
import gzip
import math
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
FMNIST = "/usr/share/datasets/fashion-mnist"
FMNIST_NAMES = ["tshirt", "trouser", "pullover", "dress", "coat",
                "sandal", "shirt", "sneaker", "bag", "boot"]


def write_pair(name, split, rows, label_ours, label_theirs):
    """rows: list of (label, [(index0, value_text), ...]) with ascending indices."""
    ours = os.path.join(DATA, f"{name}.{split}.txt")
    theirs = os.path.join(DATA, f"{name}.{split}.svm")
    with open(ours, "w") as fo, open(theirs, "w") as ft:
        for label, feats, names in rows:
            fo.write(label_ours(label))
            ft.write(label_theirs(label))
            for (i, v), n in zip(feats, names):
                fo.write(f" {n}:{v}")
                ft.write(f" {i + 1}:{v}")
            fo.write("\n")
            ft.write("\n")


def idx_read(path):
    with gzip.open(path, "rb") as f:
        data = f.read()
    magic, = struct.unpack(">I", data[:4])
    dims = magic & 0xFF
    shape = struct.unpack(">" + "I" * dims, data[4:4 + 4 * dims])
    return shape, data[4 + 4 * dims:]


def prepare_fmnist():
    if not os.path.isdir(FMNIST):
        sys.exit("prepare_data: install the Debian package dataset-fashion-mnist first")
    value = [f"{p / 255:.3g}" for p in range(256)]
    pixel = [f"p{i}" for i in range(784)]
    for split, prefix in (("train", "train"), ("test", "t10k")):
        (n, rows_, cols), images = idx_read(f"{FMNIST}/{prefix}-images-idx3-ubyte.gz")
        _, labels = idx_read(f"{FMNIST}/{prefix}-labels-idx1-ubyte.gz")
        size = rows_ * cols
        rows = []
        for k in range(n):
            img = images[k * size:(k + 1) * size]
            feats = [(i, value[p]) for i, p in enumerate(img) if p]
            rows.append((labels[k], feats, [pixel[i] for i, _ in feats]))
        write_pair("fmnist-multi", split, rows, lambda l: FMNIST_NAMES[l], str)
        write_pair("fmnist-binary", split, rows, lambda l: "+1" if l == 0 else "-1",
                   lambda l: "+1" if l == 0 else "-1")
        print(f"fmnist: {split} {n} instances", flush=True)


def package_stanzas():
    lists = sorted(glob.glob("/var/lib/apt/lists/*_Packages*"))
    if not lists:
        sys.exit("prepare_data: no package lists in /var/lib/apt/lists (run apt-get update)")
    for path in lists:
        text = subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", path],
                              check=True, capture_output=True).stdout.decode("utf-8", "replace")
        for stanza in text.split("\n\n"):
            fields, key = {}, None
            for line in stanza.split("\n"):
                if line.startswith((" ", "\t")) and key:
                    fields[key] += " " + line.strip()
                elif ":" in line:
                    key, _, v = line.partition(":")
                    fields[key] = v.strip()
            if "Package" in fields and "Section" in fields:
                yield fields


WORD = re.compile(r"[a-z0-9][a-z0-9+._-]*[a-z0-9+]|[a-z0-9]")


def prepare_debpkg():
    packages = {}
    for f in package_stanzas():
        packages.setdefault(f["Package"], f)
    names = sorted(packages)
    instances = []
    for name in names:
        f = packages[name]
        section = f["Section"].split("/")[-1]
        feats = []
        feats += ["w_" + w for w in WORD.findall(f.get("Description", "").lower())]
        feats += ["n_" + p for p in re.split(r"[-.+]", name) if p]
        feats += ["t_" + t.strip() for t in f.get("Tag", "").split(",") if t.strip()]
        for dep in re.split(r"[,|]", f.get("Depends", "") + "," + f.get("Pre-Depends", "")):
            dep = dep.strip().split(" ")[0].split(":")[0]
            if dep:
                feats.append("d_" + dep)
        instances.append((section, list(dict.fromkeys(feats))))
    count = {}
    for s, _ in instances:
        count[s] = count.get(s, 0) + 1
    instances = [(s, fs) for s, fs in instances if count[s] >= 20]
    vocab, sections = {}, {}
    for s, fs in instances:
        sections.setdefault(s, len(sections))
        for w in fs:
            vocab.setdefault(w, len(vocab))
    splits = {"train": [], "test": []}
    for k, (s, fs) in enumerate(instances):
        ids = sorted(vocab[w] for w in fs)
        v = f"{1 / math.sqrt(len(ids)):.4g}" if ids else "1"
        inv = {vocab[w]: w for w in fs}
        row = (s, [(i, v) for i in ids], [inv[i] for i in ids])
        splits["test" if k % 5 == 4 else "train"].append(row)
    for split, rows in splits.items():
        write_pair("debpkg-multi", split, rows, str, lambda s: str(sections[s]))
        write_pair("debpkg-binary", split, rows, lambda s: "+1" if s == "libs" else "-1",
                   lambda s: "+1" if s == "libs" else "-1")
        print(f"debpkg: {split} {len(rows)} instances, {len(sections)} sections, "
              f"{len(vocab)} features", flush=True)


def main():
    os.makedirs(DATA, exist_ok=True)
    which = sys.argv[1:] or ["fmnist", "debpkg"]
    if "fmnist" in which:
        prepare_fmnist()
    if "debpkg" in which:
        prepare_debpkg()


if __name__ == "__main__":
    main()
