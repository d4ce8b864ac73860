#!/usr/bin/env python3
"""Tagging throughput and peak memory of tavorine-tag on generated data and the text sets.

Generates (once, into bench/data/) a binary and a multi-class data set of
--lines lines and a candidate set of --lines / 2 blocks (5 candidates each,
the shape of bench/candidate_100k.awk) with their model files, runs the built
tavorine-tag on each a few times with standard output to /dev/null, and
prints one table with the median wall time, instances (lines, or candidate
blocks) per second and input megabytes per second.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
    cmake --build build-bench --target tavorine-tag
    python3 bench/tag_throughput.py [--build build-bench] [--lines 200000] [--repeat 3] [--threads 1,8,0]

Where bench/prepare_data.py has written the text sets, their training
splits are tagged too, with a model trained on them once (default L2, -t b
and -t n, into bench/data/work/).

Every row runs at each -j of --threads (0: every CPU, the default of the
program); the last columns give the wall time of each, the speed-up over the
first and the peak resident memory of each. Model loading is part of every
run.
"""

import argparse
import os
import platform
import statistics
import sys

import benchlib as bl

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")


class lcg:
    """A fixed pseudo-random sequence, so every run tags the same data."""

    def __init__(self):
        self.state = 12345

    def next(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % n


def write_binary(lines, path_data, path_model, features=50000, per_line=20):
    r = lcg()
    with open(path_model, "w") as m:
        m.write("@tavorine\tlinear\tbinary\n@bias\t1\n")
        m.write("0.125\t__BIAS__\n")
        for f in range(features):
            m.write("%g\tf%d\n" % ((r.next(2001) - 1000) / 1000.0, f))
    with open(path_data, "w") as d:
        for _ in range(lines):
            fields = ["+1" if r.next(2) else "-1"]
            for _ in range(per_line):
                fields.append("f%d:%g" % (r.next(features * 2), r.next(100) / 100.0))
            d.write(" ".join(fields) + "\n")


def write_multi(lines, path_data, path_model, labels=12, attributes=20000, per_line=20):
    r = lcg()
    names = ["L%d" % l for l in range(labels)]
    with open(path_model, "w") as m:
        m.write("@tavorine\tlinear\tmulti\tdense\n@bias\t1\n")
        for n in names:
            m.write("@label\t%s\n" % n)
        for a in ["__BIAS__"] + ["a%d" % i for i in range(attributes)]:
            for n in names:
                if r.next(4):  # a quarter of the pairs has no weight
                    m.write("%g\t%s\t%s\n" % ((r.next(2001) - 1000) / 1000.0, a, n))
    with open(path_data, "w") as d:
        for _ in range(lines):
            fields = [names[r.next(labels)]]
            for _ in range(per_line):
                fields.append("a%d:%g" % (r.next(attributes * 2), r.next(100) / 100.0))
            d.write(" ".join(fields) + "\n")


def write_candidate(blocks, path_data, path_model, features=50000, candidates=5, per_candidate=10):
    """The shape of bench/candidate_100k.awk: blocks of 5 candidates with 10
    features each, the true one leaning towards low feature numbers."""
    r = lcg()
    with open(path_model, "w") as m:
        m.write("@tavorine\tlinear\tcandidate\n")
        for f in range(features):
            m.write("%g\tf%d\n" % ((r.next(2001) - 1000) / 1000.0, f))
    with open(path_data, "w") as d:
        for _ in range(blocks):
            d.write("@boi\n")
            truth = r.next(candidates)
            for c in range(candidates):
                fields = [("+" if c == truth else "-") + "c%d" % c]
                for f in range(per_candidate):
                    feature = r.next(500) if c == truth and f < 3 else r.next(features)
                    fields.append("f%d:%.3f" % (feature, r.next(1000) / 1000.0))
                d.write(" ".join(fields) + "\n")
            d.write("@eoi\n")


def find_tagger(build):
    for b in ([build] if build else []) + ["build-bench", "build", "build-tagger"]:
        path = os.path.join(b if os.path.isabs(b) else os.path.join(ROOT, b), "tavorine-tag")
        if os.path.exists(path):
            return path
    sys.exit("bench: no tavorine-tag found; build it with "
             "cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && "
             "cmake --build build-bench --target tavorine-tag")


def timed(cmd, stdin):
    """Wall seconds and peak resident MiB of one run (benchlib.run: the peak
    through GNU time)."""
    wall, peak, _ = bl.run(cmd, stdin=stdin)
    return wall, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", help="build folder holding tavorine-tag")
    ap.add_argument("--lines", type=int, default=200000, help="data lines per set (at least 100000)")
    ap.add_argument("--repeat", type=int, default=3, help="runs per row; the median counts")
    ap.add_argument("--threads", default="1,8,0", help="-j values, comma-separated (0: every CPU)")
    args = ap.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    if args.lines < 100000:
        sys.exit("bench: --lines must be at least 100000")

    tagger = find_tagger(args.build)
    os.makedirs(DATA, exist_ok=True)
    sets = {}
    # A candidate block takes 7 lines: as many blocks as half the lines of
    # the other sets give about as many bytes.
    for task, writer, count in (("binary", write_binary, args.lines), ("multi", write_multi, args.lines),
                                ("candidate", write_candidate, args.lines // 2)):
        data = os.path.join(DATA, "tag_%s_%d.txt" % (task, args.lines))
        model = os.path.join(DATA, "tag_%s_%d.model" % (task, args.lines))
        if not (os.path.exists(data) and os.path.exists(model)):
            writer(count, data, model)
        sets[task] = (data, model, count)

    # The text sets as they come, where prepared.
    real = []
    for name, task in (("debpkg-binary", "b"), ("debpkg-multi", "n")):
        data = os.path.join(DATA, "%s.train.txt" % name)
        if not os.path.exists(data):
            continue
        work = os.path.join(DATA, "work")
        os.makedirs(work, exist_ok=True)
        model = os.path.join(work, "tag_throughput.%s.model" % name)
        if not os.path.exists(model):
            bl.run([os.path.join(os.path.dirname(tagger), "tavorine-train"), "-t", task, "-m", model, data])
        with open(data, "rb") as f:
            count = sum(1 for _ in f)
        sets[name] = (data, model, count)
        real.append(name)

    # Loading the model alone, to tell it apart from tagging.
    empty = os.path.join(DATA, "tag_empty.txt")
    open(empty, "w").close()

    rows = []
    runs = [
        ("binary", "load model only", [], empty),
        ("binary", "labels", [], None),
        ("binary", "-t -q", ["-t", "-q"], None),
        ("binary", "-r -p", ["-r", "-p"], None),
        ("multi (12 labels)", "load model only", [], empty),
        ("multi (12 labels)", "labels", [], None),
        ("multi (12 labels)", "-t -q", ["-t", "-q"], None),
        ("multi (12 labels)", "-a -p", ["-a", "-p"], None),
        ("candidate (5 a block)", "load model only", [], empty),
        ("candidate (5 a block)", "best candidates", [], None),
        ("candidate (5 a block)", "-t -q", ["-t", "-q"], None),
        ("candidate (5 a block)", "-a -p", ["-a", "-p"], None),
    ]
    for name in real:
        runs += [(name, "load model only", [], empty), (name, "labels", [], None), (name, "-t -q", ["-t", "-q"], None)]
    for task, what, flags, stdin in runs:
        data, model, count = sets[task.split()[0]]
        source = stdin or data
        walls = [[] for _ in threads]
        peaks = [[] for _ in threads]
        # Interleaved: one run at each thread count, then the next round.
        for _ in range(args.repeat):
            for i, j in enumerate(threads):
                w, m = timed([tagger, "-j", str(j), "-m", model] + flags, source)
                walls[i].append(w)
                peaks[i].append(m)
        medians = [statistics.median(w) for w in walls]
        wall = medians[0]
        by_threads = ["%.3f" % m for m in medians] + ["%.2fx" % (wall / m) for m in medians[1:]] + \
            ["%.0f" % statistics.median(p) for p in peaks]
        if stdin:
            rows.append((task, what, "-", "-", "-") + tuple(by_threads))
            continue
        size = os.path.getsize(data) / 1e6
        rows.append((task, what, "%d" % count, "%.0f" % (count / wall), "%.1f" % (size / wall))
                    + tuple(by_threads))

    print("tavorine-tag throughput (%s, median of %d runs, output to /dev/null)" % (tagger, args.repeat))
    print("machine: %d cores, %s, Linux %s" % (os.cpu_count(), platform.processor() or platform.machine(),
                                               platform.release()))
    names = ["-j %d" % j if j else "-j 0 (all)" for j in threads]
    header = ("task", "options", "instances", "instances/s (-j %d)" % threads[0], "MB/s (-j %d)" % threads[0]) + \
        tuple("s " + n for n in names) + tuple("speed-up " + n for n in names[1:]) + \
        tuple("peak MiB " + n for n in names)
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
