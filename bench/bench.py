#!/usr/bin/env python3
"""Benchmark of snapcap against cat, csplit, awk and Python doing its job.

usage: bench.py SNAPCAP [--runs N] [--scale F] [--only a,b,c]

Streams are generated from a fixed seed in a temporary folder:
  (a) big tables: 20 tables of 500,000 rows of 80 bytes (about 800 MB);
  (b) many small tables: 100,000 tables of 20 rows, past the wrap;
  (c) a trickle: 1,000 small tables written one by one into an open pipe.
Every contender reads the same file through a pipe from cat, in the same
run, alternating, and the medians of the runs are printed.
"""
import argparse
import os
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FOLDER = "C:/TARNVELD_STUDY/tmpDataFolder"
SEED = 20261220


def make_rows(rng, count, width=80):
    """count rows of width bytes each, newline included, from a fixed pool."""
    pool = []
    for _ in range(4096):
        hexid = "%06X" % rng.randrange(1 << 24)
        fields = "%s  %-8s  %5d  %3d  %3d  %9.4f  %10.4f" % (
            hexid, "FL%04d" % rng.randrange(10000), rng.randrange(45000),
            rng.randrange(600), rng.randrange(360), rng.uniform(-90, 90),
            rng.uniform(-180, 180))
        pool.append(fields.ljust(width - 1)[:width - 1].encode() + b"\n")
    return b"".join(rng.choices(pool, k=count))


HEADER = b"Hex     Flight    Alt    Spd  Trk  Lat        Lon\n"
SEPARATOR = b"------  --------  -----  ---  ---  ---------  ----------\n"


def big_tables(path, rng, scale):
    with open(path, "wb") as f:
        for _ in range(20):
            f.write(HEADER + SEPARATOR + make_rows(rng, int(500_000 * scale)))
        f.write(HEADER)


def small_tables(path, rng, scale):
    rows = make_rows(rng, 20 * 1000)
    with open(path, "wb") as f:
        for i in range(int(100_000 * scale)):
            k = (i % 1000) * 20 * 80
            f.write(HEADER + SEPARATOR + rows[k:k + 20 * 80])
        f.write(HEADER)


def contenders(snapcap):
    """name -> shell command that reads the stream on standard input."""
    awk = str(HERE / "snapcap.awk")
    c = {
        "snapcap": [snapcap],
        "cat > file": ["sh", "-c", "cat > stream.out"],
        "csplit": ["csplit", "-s", "-z", "-n", "8", "-f", FOLDER + "/csplit-",
                   "-", "/^Hex/", "{*}"],
        "mawk": ["mawk", "-f", awk],
        "gawk": ["gawk", "-f", awk],
        "python": [sys.executable, str(HERE / "snapcap_reference.py")],
    }
    return {k: v for k, v in c.items() if shutil.which(v[0])}


def fresh_folder(cwd):
    """Gives cwd an empty output folder."""
    shutil.rmtree(Path(cwd) / "C:", True)
    os.makedirs(Path(cwd) / FOLDER)


def run_pipeline(command, stream, cwd):
    """Runs cat stream | command; returns wall s, CPU s and peak RSS in KiB."""
    fresh_folder(cwd)
    # Peak RSS comes from GNU time: a child forked from this Python process
    # would count Python's own pages as its peak.
    rss_file = Path(cwd).parent / "rss.txt"
    command = ["/usr/bin/time", "-f", "%M", "-o", str(rss_file)] + command
    start = time.perf_counter()
    feeder = subprocess.Popen(["cat", stream], stdout=subprocess.PIPE)
    proc = subprocess.Popen(command, cwd=cwd, stdin=feeder.stdout,
                            stdout=subprocess.DEVNULL)
    feeder.stdout.close()
    _, status, use = os.wait4(proc.pid, 0)
    _, _, fuse = os.wait4(feeder.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = feeder.returncode = 0
    if status != 0:
        sys.exit(f"bench: {command[0]} failed with status {status}")
    cpu = use.ru_utime + use.ru_stime + fuse.ru_utime + fuse.ru_stime
    return wall, cpu, int(rss_file.read_text().split()[-1])


def table(title, cands, stream, cwd, runs):
    results = {name: [] for name in cands}
    for _ in range(runs):
        for name, command in cands.items():
            results[name].append(run_pipeline(command, stream, cwd))
    med = {n: [statistics.median(r[i] for r in rs) for i in range(3)]
           for n, rs in results.items()}
    base = med["snapcap"]
    print(f"\n{title} ({os.path.getsize(stream) / 1e6:.0f} MB, median of {runs} runs)")
    print(f"{'contender':<12} {'wall s':>8} {'x':>6} {'cpu s':>8} {'x':>6} {'peak RSS MiB':>13}")
    for name, (wall, cpu, rss) in med.items():
        print(f"{name:<12} {wall:8.3f} {wall / base[0]:6.2f} {cpu:8.3f} "
              f"{cpu / base[1]:6.2f} {rss / 1024:13.1f}")
    return med


def syscalls_per_snapshot(snapcap, stream, cwd, snapshots):
    """Counts snapcap's system calls with strace -c, reads apart."""
    if not shutil.which("strace"):
        print("strace is not installed: no system call counts")
        return
    fresh_folder(cwd)
    out = Path(cwd) / "strace.txt"
    with open(stream, "rb") as f:
        subprocess.run(["strace", "-f", "-c", "-o", str(out), snapcap], cwd=cwd,
                       stdin=f, stdout=subprocess.DEVNULL, check=True)
    counts = {}
    for line in out.read_text().splitlines():
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
        if m and m.group(2) != "total":
            counts[m.group(2)] = int(m.group(1))
    reads = counts.pop("read", 0)
    other = sum(counts.values())
    print(f"system calls: {reads} reads, {other} others for {snapshots} snapshots "
          f"= {other / snapshots:.2f} per snapshot besides reads")
    print("  " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1])))


def trickle(command, cwd, tables, rng):
    """Latency in ms from a header entering the pipe to its path coming out."""
    fresh_folder(cwd)
    proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    rows = make_rows(rng, 20)
    proc.stdin.write(HEADER)
    proc.stdout.readline()
    times = []
    for _ in range(tables):
        proc.stdin.write(SEPARATOR + rows)
        time.sleep(0.001)
        start = time.perf_counter()
        proc.stdin.write(HEADER)
        line = b""
        while not line.endswith(b"\n"):
            select.select([proc.stdout], [], [])
            line += os.read(proc.stdout.fileno(), 4096)
        times.append((time.perf_counter() - start) * 1000)
    proc.stdin.close()
    proc.wait()
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("snapcap")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", default="a,b,c")
    args = ap.parse_args()
    snapcap = os.path.abspath(args.snapcap)
    only = args.only.split(",")
    cands = contenders(snapcap)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("bench: needs GNU time at /usr/bin/time (apt-get install time)")
    missing = {"csplit", "mawk", "gawk"} - set(cands)
    if missing:
        print("not installed, left out:", ", ".join(sorted(missing)))
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory(prefix="snapcap-bench.") as tmp:
        cwd = Path(tmp) / "run"
        cwd.mkdir()
        if "a" in only:
            stream = Path(tmp) / "big.txt"
            big_tables(stream, rng, args.scale)
            table("(a) big tables", cands, stream, cwd, args.runs)
            os.unlink(stream)
        if "b" in only:
            stream = Path(tmp) / "small.txt"
            small_tables(stream, rng, args.scale)
            table("(b) many small tables", cands, stream, cwd, args.runs)
            syscalls_per_snapshot(snapcap, stream, cwd, int(100_000 * args.scale) + 1)
        if "c" in only:
            print(f"\n(c) trickle of {int(1000 * args.scale)} tables: "
                  "ms from header into the pipe to path out")
            for name in ("snapcap", "python"):
                med, p99 = trickle(cands[name], cwd, int(1000 * args.scale), rng)
                print(f"{name:<12} median {med:.3f} ms, 99th percentile {p99:.3f} ms")


if __name__ == "__main__":
    main()
