#!/usr/bin/env python3
"""Thread scaling of tavorine-train and tavorine-tag on the real data sets and
the generated candidate set: per data set the reading time (bench_read: the
trainer's read step in-process, wall clock, the best of --runs), the whole
training run (default L2) and its peak memory at -j 1, 2, 4, 8 and every CPU,
and tagging the training split with the trained model (model loading
included) at -j 1 and every CPU. Thread counts above the CPUs are left out.

Each round runs every thread count once (interleaved); the table shows the
medians. It also checks that every -j wrote the same model bytes and that
the tagger printed the same bytes at both counts.

usage: thread_scaling.py [--runs N] [--build DIR] [--sets a,b,...] [--threads 1,2,4,8,0]
                         [--candidate-blocks B]
"""

import argparse
import filecmp
import os
import re
import subprocess
import sys

import benchlib as bl

# label -> (data set, task type); the candidate set is generated.
SETS = {
    "fmnist-binary": ("fmnist-binary", "b"),
    "fmnist-multi": ("fmnist-multi", "m"),
    "debpkg-binary": ("debpkg-binary", "b"),
    "debpkg-multi": ("debpkg-multi", "n"),
    "candidate": (None, "c"),
}


def thread_counts(listed, cpus):
    counts = sorted({cpus if t == 0 else t for t in (int(x) for x in listed.split(","))})
    skipped = [t for t in counts if t > cpus]
    return [t for t in counts if t <= cpus], skipped


def read_times(build, task, path, runs, threads):
    out = subprocess.run([os.path.join(build, "bench", "bench_read"), task, path, str(runs),
                          *map(str, threads)], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        j, seconds, mbs = line.split()
        times[int(j)] = (float(seconds), float(mbs))
    return times


def iterations(log):
    with open(log) as f:
        return len(re.findall(r"^\*\*\*\*\* (?:Iteration|Epoch) #", f.read(), re.M))


def scale(args, build, label, path, task, threads, cpus):
    work = os.path.join(bl.DATA, "work")
    os.makedirs(work, exist_ok=True)
    train, tag = os.path.join(build, "tavorine-train"), os.path.join(build, "tavorine-tag")
    reading = read_times(build, task, path, args.runs, threads)
    wall = {j: [] for j in threads}
    peak = {j: [] for j in threads}
    tagging = {j: [] for j in (1, cpus)}
    same = True
    for _ in range(args.runs):
        for j in threads:
            model = os.path.join(work, f"scaling.{label}.j{j}.model")
            w, m, _ = bl.run([train, "-j", str(j), "-t", task, "-m", model, path],
                             stdout=os.path.join(work, f"scaling.{label}.j{j}.log"))
            wall[j].append(w), peak[j].append(m)
            print(f"{label} -j {j}: training {w:.2f} s, {m:.0f} MiB", file=sys.stderr, flush=True)
        models = [os.path.join(work, f"scaling.{label}.j{j}.model") for j in threads]
        same = same and all(filecmp.cmp(models[0], m, shallow=False) for m in models[1:])
        for j in tagging:
            out = os.path.join(work, f"scaling.{label}.tag.j{j}.out")
            w, _, _ = bl.run([tag, "-j", str(j), "-m", models[0]], stdin=path, stdout=out)
            tagging[j].append(w)
        outs = [os.path.join(work, f"scaling.{label}.tag.j{j}.out") for j in tagging]
        same = same and filecmp.cmp(outs[0], outs[-1], shallow=False)
    its = iterations(os.path.join(work, f"scaling.{label}.j{threads[0]}.log"))
    mb = os.path.getsize(path) / 1e6
    first, last = threads[0], threads[-1]

    def speedup(d):
        return f"{d[first] / d[last]:.2f}x"

    train_s = {j: bl.median(v) for j, v in wall.items()}
    tag_s = {j: bl.median(v) for j, v in tagging.items()}
    read_s = {j: reading[j][0] for j in threads}
    rows = [
        [f"{label} (-t {task}), {mb:.0f} MB, {its} iterations", "reading s (MB/s)"]
        + [f"{reading[j][0]:.2f} ({reading[j][1]:.0f})" for j in threads] + [speedup(read_s)],
        ["", "training s"] + [f"{train_s[j]:.2f}" for j in threads] + [speedup(train_s)],
        ["", "training peak MiB"] + [f"{bl.median(peak[j]):.0f}" for j in threads] + [""],
        ["", "tagging the training split s"]
        + [f"{tag_s[j]:.2f}" if j in tag_s else "-" for j in threads] + [f"{tag_s[1] / tag_s[cpus]:.2f}x"],
    ]
    return rows, same


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--build")
    ap.add_argument("--sets", default=",".join(SETS), help=f"rows among {', '.join(SETS)}")
    ap.add_argument("--threads", default="1,2,4,8,0", help="-j values, comma-separated (0: every CPU)")
    ap.add_argument("--candidate-blocks", type=int, default=100000, help="size of the generated candidate set")
    args = ap.parse_args()
    build = bl.find_build(args.build)
    cpus = bl.cpus()
    threads, skipped = thread_counts(args.threads, cpus)
    if threads[0] != 1:
        threads.insert(0, 1)
    rows, differ = [], []
    for label in args.sets.split(","):
        name, task = SETS[label]
        if name:
            path = os.path.join(bl.DATA, f"{name}.train.txt")
            if not os.path.exists(path):
                raise SystemExit(f"bench: {path} is missing; run bench/prepare_data.py")
        else:
            path = bl.candidate_set(build, args.candidate_blocks)[0]
        r, same = scale(args, build, label, path, task, threads, cpus)
        rows += r
        if not same:
            differ.append(label)
    print(f"Machine: {bl.machine()}; " + (f"medians of {args.runs} interleaved runs" if args.runs > 1 else
                                          "one run per cell") +
          f" (reading: the best of {args.runs}); the default -j is {cpus}." +
          (f" Left out (more than the CPUs): -j {', '.join(map(str, skipped))}." if skipped else "") + "\n")
    names = [f"-j {j}" + (" (all)" if j == cpus else "") for j in threads]
    print(bl.table(["data set", "measure", *names, f"speed-up -j {threads[-1]} / -j 1"], rows))
    print()
    print("Same model bytes at every -j and the same tagger output at -j 1 and -j %d: %s" %
          (cpus, "yes" if not differ else "NO for " + ", ".join(differ)))


if __name__ == "__main__":
    main()
