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
    return f"{os.cpu_count()} cores (nproc), {model}, {mem:.1f} GiB memory, Linux {platform.release()}"


def ratio(a, b):
    return a / b if b else float("nan")


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)
