#!/usr/bin/env python3
"""Scaling of tavorine-train on the text data set: its training split at
1/8, 1/4, 1/2, 1, 2 and 4 times its size (a prefix of the lines, or whole
copies one after the other), reading speed and training wall time per size,
with the other tool's training time at the equivalent C for reference.

usage: scaling.py [--runs N] [--build DIR] [--sets debpkg-binary:b,debpkg-multi:n]
"""

import argparse
import os
import re

import benchlib as bl

FACTORS = [0.125, 0.25, 0.5, 1, 2, 4]


def scaled(src, factor, dst):
    with open(src, "rb") as f:
        lines = f.readlines()
    with open(dst, "wb") as f:
        if factor < 1:
            f.writelines(lines[:max(1, round(len(lines) * factor))])
        else:
            for _ in range(int(factor)):
                f.writelines(lines)
    return len(lines) * factor


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build")
    ap.add_argument("--sets", default="debpkg-binary:b,debpkg-multi:n")
    args = ap.parse_args()
    build = bl.find_build(args.build)
    work = os.path.join(bl.DATA, "work")
    os.makedirs(work, exist_ok=True)
    rows = []
    for entry in args.sets.split(","):
        name, task = entry.split(":")
        for factor in FACTORS:
            ours = os.path.join(work, f"scaled.{name}.txt")
            theirs = os.path.join(work, f"scaled.{name}.svm")
            n = scaled(os.path.join(bl.DATA, f"{name}.train.txt"), factor, ours)
            scaled(os.path.join(bl.DATA, f"{name}.train.svm"), factor, theirs)
            log = os.path.join(work, f"scaled.{name}.log")
            reads, walls, iters, their = [], [], [], []
            for _ in range(args.runs):
                w, _, _ = bl.run([os.path.join(build, "tavorine-train"), "-t", task, ours], stdout=log)
                text = open(log).read()
                reads.append(float(re.search(r"^Seconds required: ([0-9.e+-]+)$", text, re.M).group(1)))
                iters.append(len(re.findall(r"^\*\*\*\*\* Iteration", text, re.M)))
                walls.append(w)
                w, _, _ = bl.run(["liblinear-train", "-s", "0", "-c", "0.5", "-B", "1", "-q", theirs,
                                  os.path.join(work, "scaled.model")])
                their.append(w)
            size = os.path.getsize(ours) / 1e6
            read_s, wall = bl.median(reads), bl.median(walls)
            rows.append([f"{name} (-t {task})", f"{factor:g}", f"{n:.0f}", f"{size:.1f}", f"{read_s:.3f}",
                         f"{size / read_s:.0f}", f"{bl.median(iters):.0f}", f"{wall:.2f}",
                         f"{bl.median(their):.2f}"])
            os.remove(ours), os.remove(theirs)
    print(f"Machine: {bl.machine()}; medians of {args.runs} interleaved runs.\n")
    print(bl.table(["data set", "size factor", "instances", "file MB", "reading s", "reading MB/s",
                    "iterations", "training wall s (ours)", "training wall s (theirs, -s 0 -c 0.5)"], rows))


if __name__ == "__main__":
    main()
