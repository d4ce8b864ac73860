#!/usr/bin/env python3
"""tavorine-train-mpi at 1, 2, 4 and 8 ranks on one machine: wall time of the
whole job (reading and a fixed number of L-BFGS iterations), peak resident
memory per rank, the share of the data each rank holds, and the same run of
tavorine-train for reference. Also prints what a cluster would do, worked out
from the data set's size: bytes sent per iteration, time per iteration at
10 Gb/s, memory per stored non-zero, and the largest data set N machines of
24 GiB hold.

usage: mpi_scaling.py [--build DIR] [--ranks 1,2,4,8] [--iterations 50]
                      [--sets fmnist-binary:b,fmnist-multi:m,debpkg-multi:n]
"""

import argparse
import os
import re
import subprocess
import time

import benchlib as bl


def mpirun(n):
    flags = ["mpirun", "--oversubscribe", "--quiet", "-np", str(n)]
    if os.geteuid() == 0:
        flags.append("--allow-run-as-root")
    return flags


def run_job(cmd, env):
    begin = time.perf_counter()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - begin
    if proc.returncode != 0:
        raise SystemExit(f"bench: {' '.join(cmd)} failed: {proc.stderr.decode(errors='replace')}")
    return wall, proc.stdout.decode(), proc.stderr.decode()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build")
    ap.add_argument("--ranks", default="1,2,4,8")
    ap.add_argument("--iterations", type=int, default=50)
    ap.add_argument("--sets", default="fmnist-binary:b,fmnist-multi:m,debpkg-multi:n")
    args = ap.parse_args()
    build = bl.find_build(args.build)
    mpi = os.path.join(build, "tavorine-train-mpi")
    if not os.path.exists(mpi):
        raise SystemExit("bench: no tavorine-train-mpi in the build (is MPI installed?)")
    ranks = [int(r) for r in args.ranks.split(",")]
    env = dict(os.environ, TAVORINE_RANK_SHARES="1")
    print(f"Machine: {bl.machine()}; {args.iterations} L-BFGS iterations per run, one thread per rank.")
    print()
    print("| set | ranks | wall s | speed-up | peak MiB per rank (max) | instances per rank (max) | non-zeros per rank (max) |")
    print("|---|---|---|---|---|---|---|")
    paper = []
    for entry in args.sets.split(","):
        name, task = entry.split(":")
        train = os.path.join(bl.DATA, f"{name}.train.txt")
        opts = ["-t", task, "-p", f"max_iterations={args.iterations}"]
        wall1, rss1, _ = bl.run([os.path.join(build, "tavorine-train"), *opts, train])
        print(f"| {name} `-t {task}` | tavorine-train | {wall1:.1f} | 1.00 | {rss1:.0f} | | |")
        features = None
        nonzeros_total = 0
        for n in ranks:
            cmd = mpirun(n) + ["/usr/bin/time", "-f", "rank-peak %M", mpi, *opts, train]
            wall, out, err = run_job(cmd, env)
            peaks = [int(m) / 1024 for m in re.findall(r"rank-peak (\d+)", err)]
            shares = [(int(i), int(z)) for i, z in re.findall(r"rank \d+ of \d+: (\d+) instances, (\d+) non-zeros", err)]
            m = re.search(r"Number of features: (\d+)", out)
            features = int(m.group(1)) if m else features
            nonzeros_total = sum(z for _, z in shares) or nonzeros_total
            # One rank trains as one process does and holds everything.
            max_inst = max((i for i, _ in shares), default="all")
            max_nz = max((z for _, z in shares), default="all")
            print(f"| {name} `-t {task}` | {n} | {wall:.1f} | {wall1 / wall:.2f} | {max(peaks):.0f} | {max_inst} | {max_nz} |")
        paper.append((name, task, features, nonzeros_total, rss1))
    print()
    print("On paper, for a cluster of N machines of 24 GiB joined at 10 Gb/s: every evaluation sends each rank's")
    print("gradient part (8 bytes per feature) and gathers the summed blocks back, so each rank sends and")
    print("receives about 2 x 8 x F bytes per evaluation whatever N is; a stored non-zero costs 12 bytes")
    print("(a 4-byte identifier and an 8-byte value) plus the instance records.")
    print()
    print("| set | features F | bytes per rank per evaluation | at 10 Gb/s | bytes per stored non-zero (measured, 1 process) | non-zeros 8 machines of 24 GiB hold |")
    print("|---|---|---|---|---|---|")
    for name, task, features, nz, rss1 in paper:
        per_eval = 2 * 8 * (features or 0)
        seconds = per_eval * 8 / 10e9
        per_nz = rss1 * 1024 * 1024 / nz if nz else float("nan")
        hold = 8 * 24 * 1024 ** 3 * 0.8 / per_nz if nz else float("nan")
        print(f"| {name} `-t {task}` | {features} | {per_eval / 1e6:.1f} MB | {seconds * 1e3:.2f} ms | {per_nz:.1f} | {hold / 1e9:.1f} billion |")


if __name__ == "__main__":
    main()
