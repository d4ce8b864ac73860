#!/usr/bin/env python3
"""Reading speed of the trainer's read step and the speed of name interning
on candidate data: the set of candidate_bench.sh (short names f0..f49999)
and the generated set of long crossed names of a tagger's kind
("w[-1]=...|w[0]=...|t=NN", 15 to 60 bytes, millions of distinct names).

Reading MB/s is bench_read's wall clock (the read step in-process: parsing,
interning, the post-read step) at -j 1 and at the default thread count, the
best of --runs. Interning is bench_intern: the data's feature names split
out once, then interned line by line as a reader does, into an empty table
(as in a read) and again into the filled one (every name known), in
millions of names per second. Where fmnist-binary exists (prepare_data.py),
its plain numeric text is read at -j 1, 8 and the default too.

usage: reading.py [--runs N] [--build DIR] [--candidate-blocks B]
"""

import argparse
import os
import subprocess

import benchlib as bl


def read_mbs(build, task, path, runs, threads):
    out = subprocess.run([os.path.join(build, "bench", "bench_read"), task, path, str(runs), *map(str, threads)],
                         check=True, capture_output=True, text=True).stdout
    return [float(line.split()[2]) for line in out.splitlines()]


def intern_rates(build, path, runs):
    out = subprocess.run([os.path.join(build, "bench", "bench_intern"), path, str(runs)], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1]), float(out[3]), float(out[5])


def short_names_set():
    path = os.path.join(bl.DATA, "candidate_100k.txt")
    if not os.path.exists(path):
        os.makedirs(bl.DATA, exist_ok=True)
        with open(path + ".part", "wb") as out:
            subprocess.run(["awk", "-f", os.path.join(bl.HERE, "candidate_100k.awk")], stdout=out, check=True)
        os.replace(path + ".part", path)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build")
    ap.add_argument("--candidate-blocks", type=int, default=100000, help="size of the generated crossed-name set")
    args = ap.parse_args()
    build = bl.find_build(args.build)
    cpus = bl.cpus()
    sets = [("candidate, short names", short_names_set()),
            ("candidate, crossed names", bl.candidate_set(build, args.candidate_blocks)[0])]

    rows = []
    for label, path in sets:
        one, every = read_mbs(build, "c", path, args.runs, [1, cpus])
        names, distinct, first, again = intern_rates(build, path, args.runs)
        rows.append([label, f"{os.path.getsize(path) / 1e6:.0f}", f"{names / 1e6:.1f} M / {distinct / 1e6:.2f} M",
                     f"{one:.0f}", f"{every:.0f}", f"{first:.1f}", f"{again:.1f}"])
    print(bl.table(["data", "MB", "names / distinct", "read MB/s -j 1", f"read MB/s -j {cpus}",
                    "interning Mnames/s (new table)", "interning Mnames/s (names known)"], rows))
    numeric = os.path.join(bl.DATA, "fmnist-binary.train.txt")
    if os.path.exists(numeric):
        counts = sorted({1, min(8, cpus), cpus})
        rates = read_mbs(build, "b", numeric, args.runs, counts)
        print()
        print(bl.table(["plain numeric text", "MB"] + [f"read MB/s -j {j}" for j in counts],
                       [["fmnist-binary", f"{os.path.getsize(numeric) / 1e6:.0f}"] + [f"{r:.0f}" for r in rates]]))
    print()
    print(f"machine: {bl.machine()}; MB = 10^6 bytes; best of {args.runs} runs")


if __name__ == "__main__":
    main()
