#!/usr/bin/env python3
"""Milliseconds per evaluation of the multi-class L-BFGS objective (loss and
gradient, one thread, in-process by bench_objective) with dense generation
(-t m, every attribute/label pair a feature) against sparse generation (-t n,
only the pairs of the training data), on the image data, where nearly every
pair occurs, and on the text data, where few do.

Each run is the fastest of CALLS evaluations; the runs alternate between the
two task types, and the table shows the fastest run of each: on a shared
machine the other processes only ever slow a run down.

usage: generation.py [--runs N] [--calls K] [--build DIR] [--sets NAME...]
"""

import argparse
import os
import subprocess

import benchlib as bl

SETS = ["fmnist-multi", "debpkg-multi"]


def evaluation_ms(tools, task, path, calls):
    out = subprocess.run([os.path.join(tools, "bench_objective"), task, path, str(calls)], check=True,
                         capture_output=True, text=True).stdout.split()
    # instances non_zeros features read_seconds evaluation_seconds
    return int(out[2]), float(out[4]) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--calls", type=int, default=10)
    ap.add_argument("--build")
    ap.add_argument("--sets", nargs="+", default=SETS)
    args = ap.parse_args()
    tools = os.path.join(bl.find_build(args.build), "bench")
    rows = []
    for name in args.sets:
        path = os.path.join(bl.DATA, f"{name}.train.txt")
        times = {"m": [], "n": []}
        features = {}
        for _ in range(args.runs):
            for task in ("m", "n"):
                features[task], ms = evaluation_ms(tools, task, path, args.calls)
                times[task].append(ms)
        m, n = min(times["m"]), min(times["n"])
        rows.append([name, f"{features['n']} / {features['m']} = {bl.ratio(features['n'], features['m']):.3f}",
                     f"{m:.1f}", f"{n:.1f}", f"{bl.ratio(n, m):.2f}"])
    print(f"Machine: {bl.machine()}; one thread; the fastest of {args.runs} runs of {args.calls} "
          f"evaluations each.\n")
    print(bl.table(["data set", "features: -t n / -t m (pairs that occur)", "ms per evaluation -t m",
                    "ms per evaluation -t n", "-t n / -t m"], rows))


if __name__ == "__main__":
    main()
