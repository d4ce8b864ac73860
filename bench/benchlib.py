"""Shared helpers of the benchmark scripts: running a command with its wall
time and peak resident memory, medians, the machine description."""

import os
import platform
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")


def find_build(build=None):
    for b in ([build] if build else []) + ["build-bench", "build"]:
        path = b if os.path.isabs(b) else os.path.join(ROOT, b)
        if os.path.exists(os.path.join(path, "tavorine-train")):
            return path
    raise SystemExit("bench: no build folder with tavorine-train (build it first: "
                     "cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && "
                     "cmake --build build-bench --target bench)")


def run(cmd, stdin=None, stdout=None):
    """Runs cmd; returns (wall seconds, peak resident MiB, exit status).
    stdin/stdout are file names (or None for /dev/null). The peak comes from
    GNU time, whose child starts from a small process: a child forked from
    this Python process would count Python's own pages before its exec."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    fd, rss_file = tempfile.mkstemp(prefix="bench-rss-")
    os.close(fd)
    try:
        begin = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, *cmd], stdin=fin, stdout=fout,
                              stderr=subprocess.PIPE)
        wall = time.perf_counter() - begin
        with open(rss_file) as f:
            lines = f.read().split()
    finally:
        if stdin:
            fin.close()
        if stdout:
            fout.close()
        os.remove(rss_file)
    if proc.returncode != 0:
        err = proc.stderr.decode("utf-8", "replace").strip()
        raise SystemExit(f"bench: {' '.join(cmd)} failed ({proc.returncode}): {err}")
    return wall, int(lines[-1]) / 1024.0, proc.returncode


def cpus():
    """The CPUs this process may run on, as the programs count them for their
    default -j: the affinity mask, capped by a cgroup CPU quota."""
    n = len(os.sched_getaffinity(0))
    try:
        with open("/sys/fs/cgroup/cpu.max") as f:
            quota, period = f.read().split()
        if quota != "max":
            n = max(1, min(n, int(quota) // int(period)))
    except (OSError, ValueError):
        pass
    return n


def candidate_set(build, blocks=100000):
    """The generated candidate set (bench_generate c: blocks of 5 candidates
    with 20 long crossed names each) as CANDIDATE.train.txt and, from a fifth
    as many further blocks, CANDIDATE.test.txt; written once. Returns the
    two paths."""
    base = os.path.join(DATA, f"candidate-{blocks}")
    train, test = base + ".train.txt", base + ".test.txt"
    if os.path.exists(train) and os.path.exists(test):
        return train, test
    os.makedirs(DATA, exist_ok=True)
    whole = base + ".all.txt"
    subprocess.run([os.path.join(build, "bench", "bench_generate"), "c", str(blocks + blocks // 5), "20000",
                    "20", "5", whole], check=True)
    with open(whole, "rb") as src, open(train, "wb") as tr, open(test, "wb") as te:
        seen = 0
        for line in src:
            (tr if seen < blocks else te).write(line)
            if line == b"@eoi\n":
                seen += 1
    os.remove(whole)
    return train, test


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = 0
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    mem = int(line.split()[1]) / 1024 / 1024
    except OSError:
        pass
    return (f"{os.cpu_count()} cores ({cpus()} available to this process), {model}, {mem:.1f} GiB memory, "
            f"Linux {platform.release()}")


def ratio(a, b):
    return a / b if b else float("nan")


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)
