#!/usr/bin/env python3
"""Reading speed and seconds per L-BFGS iteration of tavorine-train on
generated sparse data (bench_generate; 2.1 million non-zeros each: binary
with 100,000 features, multi-class with 10 labels and 20,000 attributes),
against this machine's sequential read bandwidth of one core
(bench_bandwidth).

Reading MB/s is the file size over the "Seconds required" of the statistics
(processor time of reading and preparing the data). An iteration is the
median "Seconds required for this iteration" after the first; its bound is
3 x (non-zeros x bytes per stored non-zero) / bandwidth, one sequential read
of the stored non-zeros. The objective evaluation (loss and gradient, the
part this project computes; the rest of an iteration is liblbfgs's own
vector arithmetic over the weights) is timed in-process by bench_objective.

usage: synthetic.py [--runs N] [--build DIR] [--iterations K]
"""

import argparse
import os
import re
import subprocess

import benchlib as bl

SETS = [
    # name, generator arguments, our task types
    ("synth-b", ["b", "100000", "100000", "20", "2"], ["b"]),
    ("synth-m", ["m", "100000", "20000", "20", "10"], ["m", "n"]),
]
ELEMENT_BYTES = 12  # one stored non-zero: int identifier and double value, packed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build")
    ap.add_argument("--iterations", type=int, default=30)
    args = ap.parse_args()
    build = bl.find_build(args.build)
    tools = os.path.join(build, "bench")
    os.makedirs(bl.DATA, exist_ok=True)
    bandwidth = float(subprocess.run([os.path.join(tools, "bench_bandwidth")], check=True,
                                     capture_output=True, text=True).stdout)
    rows = []
    for name, gen, types in SETS:
        ours = os.path.join(bl.DATA, f"{name}.txt")
        theirs = os.path.join(bl.DATA, f"{name}.svm")
        if not os.path.exists(ours):
            subprocess.run([os.path.join(tools, "bench_generate"), *gen, ours, theirs], check=True)
        nnz = 0  # stored non-zeros: the features of every line and its bias feature
        with open(ours, "rb") as f:
            for line in f:
                nnz += line.count(b" ") + 1
        size = os.path.getsize(ours)
        for task in types:
            log = os.path.join(bl.DATA, "work", f"{name}.{task}.synthetic.log")
            os.makedirs(os.path.dirname(log), exist_ok=True)
            reads, iters, walls = [], [], []
            for _ in range(args.runs):
                w, _, _ = bl.run([os.path.join(build, "tavorine-train"), "-t", task, "-p",
                                  f"max_iterations={args.iterations}", ours], stdout=log)
                text = open(log).read()
                reads.append(float(re.search(r"^Seconds required: ([0-9.e+-]+)$", text, re.M).group(1)))
                its = [float(x) for x in re.findall(r"^Seconds required for this iteration: ([0-9.e+-]+)$",
                                                     text, re.M)]
                iters.append(bl.median(its[1:] or its))
                walls.append(w)
            evals = []
            for _ in range(args.runs):
                out = subprocess.run([os.path.join(tools, "bench_objective"), task, ours, "20"], check=True,
                                     capture_output=True, text=True).stdout.split()
                evals.append(float(out[4]))
            read_s, iter_s, eval_s = bl.median(reads), bl.median(iters), bl.median(evals)
            bound = 3 * nnz * ELEMENT_BYTES / bandwidth
            rows.append([f"{name} (-t {task})", f"{nnz / 1e6:.2f} M", f"{size / 1e6:.1f} MB",
                         f"{size / 1e6 / read_s:.0f}", f"{iter_s * 1000:.2f}", f"{eval_s * 1000:.2f}",
                         f"{bound * 1000:.2f}", f"{iter_s / bound * 3:.2f}", f"{eval_s / bound * 3:.2f}"])
    print(f"Machine: {bl.machine()}; one core reads {bandwidth / 1e9:.1f} GB/s; "
          f"medians of {args.runs} runs.\n")
    print(bl.table(["data set", "non-zeros", "file", "reading MB/s", "ms per L-BFGS iteration",
                    "ms per objective evaluation", "bound: 3 reads of the non-zeros, ms", "iteration / one read",
                    "evaluation / one read"], rows))


if __name__ == "__main__":
    main()
