#!/usr/bin/env python3
"""Milliseconds per evaluation of the L-BFGS objectives (loss and gradient,
in-process by bench_objective) at 1, 2, 4, 8 and all threads, against the
memory-bandwidth bound of each: the bytes one evaluation streams at the
least (the rows' elements, the column copy, the per-row terms, the weights;
see bench/objective.cpp) over the sequential read bandwidth of that many
threads together (bench/read_bandwidth.h). One thread is the serial
evaluation.

Each run is the fastest of CALLS evaluations; the table shows the fastest
of RUNS runs and the highest bandwidth: on a shared machine the other
processes only ever slow a run down.

usage: evaluation_bound.py [--runs N] [--calls K] [--build DIR] [--threads T...] [--sets task:NAME...]
"""

import argparse
import os
import subprocess

import benchlib as bl

SETS = ["b:fmnist-binary", "m:fmnist-multi", "n:debpkg-multi", "b:debpkg-binary", "c:candidate_100k"]


def measure(tools, task, path, calls, threads):
    out = subprocess.run([os.path.join(tools, "bench_objective"), task, path, str(calls), *map(str, threads)],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    head = out[0].split()
    rows = {}
    for line in out[1:]:
        f = line.split()
        # threads T prepare evaluation same bandwidth bound
        rows[int(f[1])] = (float(f[3]), f[4], float(f[5]))
    return float(head[5]), rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--calls", type=int, default=30)
    ap.add_argument("--build")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 0])
    ap.add_argument("--sets", nargs="+", default=SETS)
    args = ap.parse_args()
    tools = os.path.join(bl.find_build(args.build), "bench")
    table = []
    for entry in args.sets:
        task, name = entry.split(":")
        path = os.path.join(bl.DATA, name if name.endswith(".txt") else f"{name}.train.txt")
        if not os.path.exists(path):
            path = os.path.join(bl.DATA, f"{name}.txt")
        best, bytes_ = {}, 0.0
        for _ in range(args.runs):
            bytes_, rows = measure(tools, task, path, args.calls, args.threads)
            for t, (seconds, same, bandwidth) in rows.items():
                s, bw, ok = best.get(t, (float("inf"), 0.0, True))
                best[t] = (min(s, seconds), max(bw, bandwidth), ok and same == "same")
        for t in sorted(best):
            s, bw, ok = best[t]
            bound = bytes_ / bw
            table.append([f"{name} (-t {task})", f"{bytes_ / 1e6:.0f}", str(t), f"{bw / 1e9:.1f}",
                          f"{bound * 1e3:.2f}", f"{s * 1e3:.2f}", f"{s / bound:.2f}", "yes" if ok else "NO"])
    print(f"Machine: {bl.machine()}; the fastest of {args.runs} runs of {args.calls} evaluations each.\n")
    print(bl.table(["data set", "MB per evaluation", "threads", "read GB/s", "bound ms", "measured ms",
                    "measured / bound", "same bits"], table))


if __name__ == "__main__":
    main()
