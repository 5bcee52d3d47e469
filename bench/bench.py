#!/usr/bin/env python3
"""Benchmark of snapcap against cat, csplit, awk and Python doing its job.

usage: bench.py SNAPCAP [--runs N] [--runs-b N] [--script-runs-b N]
                [--scale F] [--only a,b,c]

Streams are generated from a fixed seed in a temporary folder:
  (a) big tables: 8 tables of 500,000 rows of 81 bytes (about 324 MB);
  (b) many small tables: 100,000 tables of 20 rows, past the wrap;
  (c) a trickle: 1,000 small tables written one by one into an open pipe.
Every contender reads the same file through a pipe from cat. A round runs
every contender once with an empty output folder ("fresh"), then once more
with the folder still holding what that contender wrote in its fresh run
("overwrite"); each contender has a working folder of its own. Medians and
worst cases over the rounds are printed, and the ratios to `cat > file`
are taken round by round, so that both sides of a ratio ran minutes apart
at most on this noisy machine. (a) runs 8 rounds by default; (b) 3, and the
awk and Python scripts, which can take minutes a run there, only the first.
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
ROW = 81  # bytes per row, newline included
CONDITIONS = ("fresh", "overwrite")
REFERENCE = "cat > file"
SCRIPTS = ("mawk", "gawk", "python")  # the slow contenders


def make_rows(rng, count, width=ROW):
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
    rows = int(500_000 * scale)
    with open(path, "wb") as f:
        for _ in range(8):
            f.write(HEADER + SEPARATOR + make_rows(rng, rows))
        f.write(HEADER)
    return f"8 tables of {rows} rows of {ROW} bytes"


def small_tables(path, rng, scale):
    rows = make_rows(rng, 20 * 1000)
    tables = int(100_000 * scale)
    with open(path, "wb") as f:
        for i in range(tables):
            k = (i % 1000) * 20 * ROW
            f.write(HEADER + SEPARATOR + rows[k:k + 20 * ROW])
        f.write(HEADER)
    return f"{tables} tables of 20 rows of {ROW} bytes"


def contenders(snapcap):
    """name -> command that reads the stream on standard input and writes
    into FOLDER, relative to its working folder."""
    awk = str(HERE / "snapcap.awk")
    c = {
        "snapcap": [snapcap],
        REFERENCE: ["sh", "-c", f"cat > {FOLDER}/stream.out"],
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
    """Runs cat stream | command in cwd as it stands; returns wall s, CPU s
    and peak RSS in KiB."""
    # Peak RSS comes from GNU time: a child forked from this Python process
    # would count Python's own pages as its peak.
    rss_file = Path(cwd) / "rss.txt"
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
        sys.exit(f"bench: {command[5]} failed with status {status}")
    cpu = use.ru_utime + use.ru_stime + fuse.ru_utime + fuse.ru_stime
    return wall, cpu, int(rss_file.read_text().split()[-1])


def measure(cands, stream, root, rounds, script_rounds):
    """results[condition][name] = one (wall, cpu, rss) per round; the awk
    and Python scripts take part in the first script_rounds rounds only.

    The overwrite run of a contender follows its own fresh run of the same
    stream in the same round, in its own working folder, so the folder holds
    exactly what that contender wrote. The order of the contenders rotates
    from round to round, so that none always runs right after the same one
    (and its write-back)."""
    names = list(cands)
    dirs = {n: Path(root) / f"contender{i}" for i, n in enumerate(names)}
    results = {c: {n: [] for n in names} for c in CONDITIONS}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for cond in CONDITIONS:
            for name in order:
                if name in SCRIPTS and r >= script_rounds:
                    continue
                if cond == "fresh":
                    fresh_folder(dirs[name])
                results[cond][name].append(run_pipeline(cands[name], stream, dirs[name]))
    for d in dirs.values():
        shutil.rmtree(d)
    return results


def ratios(runs, base, field=1):
    """Round by round ratio of runs to base: field 0 wall, 1 CPU."""
    return [a[field] / b[field] for a, b in zip(runs, base)]


def med_worst(values):
    return statistics.median(values), max(values)


def print_table(title, what, size, results):
    for cond in CONDITIONS:
        res = results[cond]
        rounds = {n: len(runs) for n, runs in res.items()}
        most = max(rounds.values())
        fewer = ", ".join(f"{n} {k}" for n, k in rounds.items() if k < most)
        print(f"\n{title}, {cond}: {what} ({size / 1e6:.0f} MB), {most} rounds"
              + (f" ({fewer})" if fewer else ""))
        print(f"{'':<12} {'wall s':^15}  {'cpu s':^15}  {'cpu / cat':^15}  {'max RSS':>7}")
        print(f"{'contender':<12} {'median':>7} {'worst':>7}  {'median':>7} {'worst':>7}  "
              f"{'median':>7} {'worst':>7}  {'MiB':>7}")
        for name, runs in res.items():
            wall = med_worst([r[0] for r in runs])
            cpu = med_worst([r[1] for r in runs])
            x = med_worst(ratios(runs, res[REFERENCE]))
            rss = max(r[2] for r in runs) / 1024
            print(f"{name:<12} {wall[0]:7.3f} {wall[1]:7.3f}  {cpu[0]:7.3f} {cpu[1]:7.3f}  "
                  f"{x[0]:7.2f} {x[1]:7.2f}  {rss:7.1f}")


def faster(results, cond, name):
    """How many times slower than snapcap name was: median over the rounds
    of its CPU and wall time over snapcap's."""
    if name not in results[cond]:
        return f"{name} not run"
    runs, base = results[cond][name], results[cond]["snapcap"]
    return (f"{name}/snapcap cpu {statistics.median(ratios(runs, base)):.2f}x, "
            f"wall {statistics.median(ratios(runs, base, 0)):.2f}x")


def big_targets(results):
    print("\n(a) target: snapcap/cat <= 1.3x median, <= 1.6x worst (cpu); "
          ">= 5x faster than mawk; >= 1.5x faster than csplit")
    for cond in CONDITIONS:
        x = med_worst(ratios(results[cond]["snapcap"], results[cond][REFERENCE]))
        print(f"  {cond + ':':<10} snapcap/cat cpu {x[0]:.2f}x median, {x[1]:.2f}x worst; "
              f"{faster(results, cond, 'mawk')}; {faster(results, cond, 'csplit')}")


def small_targets(results, calls):
    print("\n(b) target: snapcap wall <= csplit fresh; "
          "<= 5 calls per snapshot besides reads")
    if "csplit" not in results["fresh"]:
        print("  csplit not run")
        return
    base = results["fresh"]["csplit"]
    for cond in CONDITIONS:
        runs = results[cond]["snapcap"]
        x = med_worst(ratios(runs, base, 0))
        wall = statistics.median(r[0] for r in runs)
        per = f"; {calls[cond]:.2f} calls per snapshot besides reads" if cond in calls else ""
        print(f"  {cond + ':':<10} snapcap wall {wall:.3f} s, "
              f"{x[0]:.2f}x csplit fresh median, {x[1]:.2f}x worst{per}")


def syscalls(snapcap, stream, cwd, snapshots, cond):
    """Counts snapcap's system calls with strace -c, reads apart; cwd's
    folder is emptied first for "fresh" and left as it is for "overwrite".
    Returns the calls per snapshot besides reads."""
    if cond == "fresh":
        fresh_folder(cwd)
    out = Path(cwd) / "strace.txt"
    feeder = subprocess.Popen(["cat", stream], stdout=subprocess.PIPE)
    subprocess.run(["strace", "-f", "-c", "-o", str(out), snapcap], cwd=cwd,
                   stdin=feeder.stdout, stdout=subprocess.DEVNULL, check=True)
    feeder.stdout.close()
    feeder.wait()
    counts = {}
    for line in out.read_text().splitlines():
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
        if m and m.group(2) != "total":
            counts[m.group(2)] = int(m.group(1))
    reads = counts.pop("read", 0)
    other = sum(counts.values())
    print(f"system calls, {cond}: {reads} reads, {other} others for {snapshots} snapshots "
          f"= {other / snapshots:.2f} per snapshot besides reads")
    print("  " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1])))
    return other / snapshots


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
    ap.add_argument("--runs", type=int, default=8, help="rounds of (a), default 8")
    ap.add_argument("--runs-b", type=int,
                    help="rounds of (b), default the smaller of --runs and 3")
    # Past the wrap every file the scripts write replaces an older one, and
    # they wait on the disk for each: up to minutes a run.
    ap.add_argument("--script-runs-b", type=int, default=1,
                    help="rounds of (b) that mawk, gawk and python take part in, default 1")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", default="a,b,c")
    args = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    runs_b = args.runs_b or min(args.runs, 3)
    snapcap = os.path.abspath(args.snapcap)
    only = args.only.split(",")
    cands = contenders(snapcap)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("bench: needs GNU time at /usr/bin/time (apt-get install time)")
    missing = {"csplit", "mawk", "gawk"} - set(cands)
    if missing:
        print("not installed, left out:", ", ".join(sorted(missing)))
    began = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="snapcap-bench.") as tmp:
        cwd = Path(tmp) / "run"
        cwd.mkdir()
        if "a" in only:
            stream = Path(tmp) / "big.txt"
            what = big_tables(stream, random.Random(SEED), args.scale)
            results = measure(cands, stream, tmp, args.runs, args.runs)
            print_table("(a) big tables", what, os.path.getsize(stream), results)
            big_targets(results)
            os.unlink(stream)
        if "b" in only:
            stream = Path(tmp) / "small.txt"
            what = small_tables(stream, random.Random(SEED), args.scale)
            results = measure(cands, stream, tmp, runs_b, args.script_runs_b)
            print_table("(b) many small tables", what, os.path.getsize(stream), results)
            calls = {}
            if shutil.which("strace"):
                print()
                for cond in CONDITIONS:
                    calls[cond] = syscalls(snapcap, stream, cwd, int(100_000 * args.scale) + 1, cond)
            else:
                print("\nstrace is not installed: no system call counts")
            small_targets(results, calls)
        if "c" in only:
            print(f"\n(c) trickle of {int(1000 * args.scale)} tables: "
                  "ms from header into the pipe to path out")
            for name in ("snapcap", "python"):
                med, p99 = trickle(cands[name], cwd, int(1000 * args.scale),
                                   random.Random(SEED))
                print(f"{name:<12} median {med:.3f} ms, 99th percentile {p99:.3f} ms")
    print(f"\nbench took {time.perf_counter() - began:.0f} s")


if __name__ == "__main__":
    main()
