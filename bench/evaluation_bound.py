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
processes only ever slow a run down. With --before, the runs of an older
build alternate with the runs of this one (before, after, before, ...),
so that both see the same moments of a busy machine, and the table shows
both against the same bound.

usage: evaluation_bound.py [--runs N] [--calls K] [--build DIR] [--before DIR] [--threads T...]
                           [--sets task:NAME...]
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
    ap.add_argument("--before", help="an older build folder, measured in turn with this one")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 0])
    ap.add_argument("--sets", nargs="+", default=SETS)
    args = ap.parse_args()
    builds = [os.path.join(bl.find_build(args.build), "bench")]
    if args.before:
        builds.insert(0, os.path.join(bl.find_build(args.before), "bench"))
    table = []
    for entry in args.sets:
        task, name = entry.split(":")
        path = os.path.join(bl.DATA, name if name.endswith(".txt") else f"{name}.train.txt")
        if not os.path.exists(path):
            path = os.path.join(bl.DATA, f"{name}.txt")
        # Per build: thread count -> (fastest seconds, all runs the same bits); the
        # highest bandwidth over all runs of both.
        best = [{} for _ in builds]
        bandwidths, bytes_ = {}, 0.0
        for _ in range(args.runs):
            for b, tools in enumerate(builds):
                bytes_, rows = measure(tools, task, path, args.calls, args.threads)
                for t, (seconds, same, bandwidth) in rows.items():
                    s, ok = best[b].get(t, (float("inf"), True))
                    best[b][t] = (min(s, seconds), ok and same == "same")
                    bandwidths[t] = max(bandwidths.get(t, 0.0), bandwidth)
        for t in sorted(best[-1]):
            bw = bandwidths[t]
            bound = bytes_ / bw
            row = [f"{name} (-t {task})", f"{bytes_ / 1e6:.0f}", str(t), f"{bw / 1e9:.1f}", f"{bound * 1e3:.2f}"]
            ok = True
            for b in range(len(builds)):
                s, same = best[b].get(t, (float("nan"), False))
                row += [f"{s * 1e3:.2f}", f"{s / bound:.2f}"]
                ok = ok and same
            table.append(row + ["yes" if ok else "NO"])
    print(f"Machine: {bl.machine()}; the fastest of {args.runs} runs of {args.calls} evaluations each"
          + (", the builds in turn" if args.before else "") + ".\n")
    header = ["data set", "MB per evaluation", "threads", "read GB/s", "bound ms"]
    if args.before:
        header += ["before ms", "before / bound", "after ms", "after / bound"]
    else:
        header += ["measured ms", "measured / bound"]
    print(bl.table(header + ["same bits"], table))


if __name__ == "__main__":
    main()
