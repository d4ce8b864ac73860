#!/usr/bin/env python3
"""Trains and tags every prepared data set with this project's programs and
with the other tool (liblinear-train, liblinear-predict), interleaved
(ours, theirs, ours, theirs, ...), and prints one table of medians. Ours
run at the default thread count (every CPU) unless --threads says otherwise.

Objectives: ours minimises sum of losses + c2 ||w||^2 (+ c1 ||w||_1); the
other tool's -s 0 minimises 0.5 ||w||^2 + C sum of losses, so C = 1 / (2 c2);
its -s 6 minimises ||w||_1 + C sum of losses, so C = 1 / c1. Both add a bias
feature of value 1 (the other tool regularises it, ours does not), and on
more than two classes the other tool trains one-against-the-rest models
where ours trains one softmax model. Rows with the same data and objective
for the other tool (-t m and -t n of one set) share its runs. The candidate
task (a softmax over each block's candidates, one weight vector for all) has
no counterpart there: its row is ours only, tagging its own test split.

usage: compare.py [--runs N] [--build DIR] [--sets a,b,...] [--l1] [--threads J]
       compare.py --online [--epochs E] [--runs N] [--sets a,b,...]
"""

import argparse
import os
import re
import subprocess
import sys

import benchlib as bl

# Rows: label -> (data set, our task type). Dense generation (-t m, the
# default) suits the pixels; the text set has 97,000 attributes and 57
# labels, where sparse generation (-t n) is the natural choice and dense
# generation needs 5.5 million weights. The candidate set is generated.
SETS = {
    "fmnist-binary": ("fmnist-binary", "b"),
    "fmnist-multi": ("fmnist-multi", "m"),
    "fmnist-multi-sparse": ("fmnist-multi", "n"),
    "debpkg-binary": ("debpkg-binary", "b"),
    "debpkg-multi": ("debpkg-multi", "n"),
    "debpkg-multi-dense": ("debpkg-multi", "m"),
    "candidate": (None, "c"),
}
DEFAULT_SETS = "fmnist-binary,fmnist-multi,fmnist-multi-sparse,debpkg-binary,debpkg-multi,debpkg-multi-dense,candidate"


def configs(args, row):
    c2 = args.c2
    yield ("L2", ["-p", f"c2={c2:g}"], ["-s", "0", "-c", f"{1 / (2 * c2):g}"])
    if args.l1 and row in args.l1_sets.split(","):
        c1 = args.c1
        yield ("L1", ["-p", f"c1={c1:g}", "-p", "c2=0"], ["-s", "6", "-c", f"{1 / c1:g}"])


def our_accuracy(path):
    with open(path) as f:
        for line in f:
            if line.startswith("Accuracy: "):
                return 100 * float(line.split()[1])
    raise SystemExit(f"bench: no accuracy in {path}")


def their_accuracy(path):
    with open(path) as f:
        m = re.search(r"Accuracy = ([0-9.]+)%", f.read())
    if not m:
        raise SystemExit(f"bench: no accuracy in {path}")
    return float(m.group(1))


def iterations(log):
    with open(log) as f:
        return len(re.findall(r"^\*\*\*\*\* (?:Iteration|Epoch) #(\d+)", f.read(), re.M))


def reading_mbs(build, task, path, runs, threads):
    """MB/s of the trainer's read step (bench_read, wall clock, the best of runs)."""
    out = subprocess.run([os.path.join(build, "bench", "bench_read"), task, path, str(runs), str(threads)],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[2])


def compare(args, build, row, name, task, tag, our_p, their_p, theirs_done):
    work = os.path.join(bl.DATA, "work")
    os.makedirs(work, exist_ok=True)
    if name:
        train_txt = os.path.join(bl.DATA, f"{name}.train.txt")
        test_txt = os.path.join(bl.DATA, f"{name}.test.txt")
        train_svm = os.path.join(bl.DATA, f"{name}.train.svm")
        test_svm = os.path.join(bl.DATA, f"{name}.test.svm")
        for p in (train_txt, test_txt, train_svm, test_svm):
            if not os.path.exists(p):
                raise SystemExit(f"bench: {p} is missing; run bench/prepare_data.py")
    else:
        train_txt, test_txt = bl.candidate_set(build, args.candidate_blocks)
        train_svm = test_svm = None
        name = os.path.basename(train_txt).split(".")[0]
    theirs = not task == "c"
    shared = theirs_done.get((name, tag)) if theirs else None
    threads = [] if args.threads is None else ["-j", str(args.threads)]
    ours_model = os.path.join(work, f"{row}.{tag}.ours.model")
    their_model = os.path.join(work, f"{name}.{tag}.theirs.model")
    log = os.path.join(work, f"{row}.{tag}.ours.log")
    ours_train = [os.path.join(build, "tavorine-train"), *threads, "-t", task, *our_p, "-m", ours_model, train_txt]
    their_train = ["liblinear-train", *their_p, "-B", "1", "-q", train_svm, their_model]
    ours_tag = [os.path.join(build, "tavorine-tag"), *threads, "-m", ours_model, "-t"]
    ours_out = os.path.join(work, f"{row}.{tag}.ours.out")
    their_out = os.path.join(work, f"{name}.{tag}.theirs.out")
    their_tag = ["liblinear-predict", test_svm, their_model, their_out]
    their_acc_log = os.path.join(work, f"{name}.{tag}.theirs.acc")

    run_theirs = theirs and shared is None
    r = {k: [] for k in ("otw", "ttw", "otm", "ttm", "ogw", "tgw", "ogm", "tgm", "iters")}
    for _ in range(args.runs):
        w, m, _ = bl.run(ours_train, stdout=log)
        r["otw"].append(w), r["otm"].append(m), r["iters"].append(iterations(log))
        if run_theirs:
            w, m, _ = bl.run(their_train)
            r["ttw"].append(w), r["ttm"].append(m)
    for _ in range(args.runs):
        w, m, _ = bl.run(ours_tag, stdin=test_txt, stdout=ours_out)
        r["ogw"].append(w), r["ogm"].append(m)
        if run_theirs:
            w, m, _ = bl.run(their_tag, stdout=their_acc_log)
            r["tgw"].append(w), r["tgm"].append(m)
    med = {k: bl.median(v) for k, v in r.items()}
    med["oacc"] = our_accuracy(ours_out)
    if shared:
        med.update(shared)
    elif run_theirs:
        med["tacc"] = their_accuracy(their_acc_log)
        theirs_done[(name, tag)] = {k: med[k] for k in ("ttw", "ttm", "tgw", "tgm", "tacc")}
    else:
        med["tacc"] = float("nan")
    med["shared"] = shared is not None
    med["mb"] = os.path.getsize(train_txt) / 1e6
    med["read"] = reading_mbs(build, task, train_txt, args.runs, args.threads or bl.cpus())
    return med


ONLINE = ["averaged_perceptron", "pegasos.logistic", "pegasos.hinge", "truncated_gradient.logistic",
          "truncated_gradient.hinge"]


def online(args, build, rows):
    """Seconds per epoch of the online algorithms (no counterpart in the other tool)."""
    work = os.path.join(bl.DATA, "work")
    os.makedirs(work, exist_ok=True)
    for row in args.sets.split(","):
        name, task = SETS[row]
        train_txt = os.path.join(bl.DATA, f"{name}.train.txt")
        test_txt = os.path.join(bl.DATA, f"{name}.test.txt")
        for algo in ONLINE:
            if task != "b" and algo.endswith(".hinge"):
                continue  # the hinge losses are binary only
            model = os.path.join(work, f"{row}.{algo}.model")
            log = os.path.join(work, f"{row}.{algo}.log")
            out = os.path.join(work, f"{row}.{algo}.out")
            epochs, walls, mems = [], [], []
            for _ in range(args.runs):
                w, m, _ = bl.run([os.path.join(build, "tavorine-train"), "-t", task, "-a", algo, "-p",
                                  f"max_iterations={args.epochs}", "-m", model, train_txt], stdout=log)
                walls.append(w), mems.append(m)
                with open(log) as f:
                    text = f.read()
                its = [float(x) for x in re.findall(r"^Seconds required for this iteration: ([0-9.e+-]+)$",
                                                     text, re.M)]
                epochs.append(bl.median(its))
            bl.run([os.path.join(build, "tavorine-tag"), "-m", model, "-t"], stdin=test_txt, stdout=out)
            rows.append([f"{row} (-t {task})", algo, f"{bl.median(epochs) * 1000:.1f}", f"{bl.median(walls):.2f}",
                         f"{bl.median(mems):.0f}", f"{our_accuracy(out):.2f}"])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build")
    ap.add_argument("--sets", default=DEFAULT_SETS, help=f"rows among {', '.join(SETS)}")
    ap.add_argument("--c2", type=float, default=1.0)
    ap.add_argument("--c1", type=float, default=1.0)
    ap.add_argument("--l1", action="store_true", help="also compare L1 (c1 against -s 6)")
    ap.add_argument("--l1-sets", default="fmnist-binary,debpkg-binary,debpkg-multi",
                    help="the rows that --l1 applies to (L1 on fmnist-multi takes many minutes)")
    ap.add_argument("--online", action="store_true", help="only the online algorithms, seconds per epoch")
    ap.add_argument("--candidate-blocks", type=int, default=100000, help="size of the generated candidate set")
    ap.add_argument("--threads", type=int, help="-j of our programs (default: theirs, every CPU)")
    ap.add_argument("--epochs", type=int, default=10)
    args = ap.parse_args()
    build = bl.find_build(args.build)
    rows = []
    if args.online:
        online(args, build, rows)
        print(f"Machine: {bl.machine()}; medians of {args.runs} runs of {args.epochs} epochs.\n")
        print(bl.table(["data set", "algorithm", "ms per epoch", "training wall s", "training peak MiB",
                        "test accuracy %"], rows))
        return
    theirs_done = {}
    for row in args.sets.split(","):
        name, task = SETS[row]
        for tag, our_p, their_p in configs(args, row):
            m = compare(args, build, row, name, task, tag, our_p, their_p, theirs_done)

            def pair(ours, theirs, digits):
                if theirs != theirs:  # no counterpart
                    return f"{ours:.{digits}f} / -"
                return f"{ours:.{digits}f} / {theirs:.{digits}f} = {bl.ratio(ours, theirs):.2f}"
            rows.append([
                f"{row} (-t {task})", tag, f"{m['mb']:.0f} MB", f"{m['read']:.0f}", f"{m['iters']:.0f}",
                pair(m["otw"], m["ttw"], 2), pair(m["ogw"], m["tgw"], 2),
                pair(m["otm"], m["ttm"], 0), pair(m["ogm"], m["tgm"], 0),
                f"{m['oacc']:.2f} / -" if m["tacc"] != m["tacc"] else
                f"{m['oacc']:.2f} / {m['tacc']:.2f} ({m['oacc'] - m['tacc']:+.2f})",
            ])
            if m["shared"]:
                rows[-1][0] += " *"
            print(bl.table(HEADER, rows[-1:]).split("\n")[-1], flush=True, file=sys.stderr)
    threads = f"-j {args.threads}" if args.threads is not None else f"the default -j ({bl.cpus()} threads, every CPU)"
    runs = f"medians of {args.runs} interleaved runs" if args.runs > 1 else "one run each"
    print(f"Machine: {bl.machine()}; ours at {threads}, LIBLINEAR on its one thread; {runs}.\n")
    print(bl.table(HEADER, rows))
    if any(r[0].endswith(" *") for r in rows):
        print("\n*: LIBLINEAR's figures are those of the row with the same data and objective above (the same "
              "task for LIBLINEAR).")


HEADER = ["data set", "objective", "train file", "reading MB/s (ours)", "iterations (ours)",
          "training s: ours / theirs", "tagging s: ours / theirs", "training peak MiB: ours / theirs",
          "tagging peak MiB: ours / theirs", "test accuracy %: ours / theirs"]

if __name__ == "__main__":
    main()
