#!/usr/bin/env python3
"""Randomized differential test: snapcap against a model of its behaviour.

Each stream comes from a seed; it is written into snapcap's pipe in random
chunks with short pauses, so that lines and markers straddle reads, and the
files, standard output and exit status are compared with the model's. Some
seeds also plant faults: a directory at a file's name (every open of that
number fails) or a symlink to /dev/full (one write fails; the link is
removed; not on Windows, which has no /dev/full). A failure names the seed;
rerun it with SNAPCAP_SEED=N.
"""
import os
import random
import sys
import threading
import time
import unittest

from snaptest import EOL, PREFIX, WINDOWS, SnapcapTest, launch_failed

STREAMS = int(os.environ.get("SNAPCAP_STREAMS", "300"))


def model(stream, dirs, fulls):
    """What snapcap must leave behind: files by number, standard output,
    exit status and the number of failed snapshots."""
    lines = stream.split(b"\n")
    last = lines.pop()
    if WINDOWS:  # the CR of a CR LF belongs to the line end
        lines = [line[:-1] if line.endswith(b"\r") else line for line in lines]
    if last:
        lines.append(last)
    fulls = set(fulls)
    files, out = {}, []
    collecting, pending, counter, failures = False, [], 0, 0

    def snapshot():
        nonlocal pending, counter, failures
        counter += 1
        number = counter % 10000
        if number in dirs or (number in fulls and pending):
            fulls.discard(number)  # the failed file, a link, is removed
            failures += 1
            return
        out.append(b"%s%08d.txt%s" % (PREFIX.encode(), number, EOL))
        if number not in fulls:  # with nothing to write, a full device is fine
            files[number] = b"".join(line.split(b"\0")[0] + EOL for line in pending)
        pending = []

    for line in lines:
        if line[:3] == b"Hex":
            collecting = False
            snapshot()
        elif line[:3] == b"---":
            collecting = True
        elif collecting:
            pending.append(line)
    if pending:
        snapshot()
    return files, b"".join(out), 1 if pending else 0, failures


TOKENS = [b"Hex", b"Hex  Flight  Alt", b"Hexx", b"---", b"------  ------", b"---x",
          b"hex", b" Hex", b"HEX", b"He", b"H", b"--", b"-- -", b"-", b"", b"%s%n%08d%%",
          b"a\0b", b"\0", b"Hex\0", b"---\0", b"row\r", b"\r", b"Hex\r", b"\x80\xff\xfe",
          b"\x1a", b"4840D6  KLM1023   36000  452"]


def line(rng):
    r = rng.random()
    if r < 0.5:
        return rng.choice(TOKENS)
    if r < 0.97:
        return bytes(rng.choice(b"0123456789ABCDEF %-\0\r\x80\xffHex")
                     for _ in range(rng.randrange(0, 90)))
    return bytes([rng.randrange(32, 256)]) * rng.choice([255, 256, 70_000, 300_000])


def stream_for(rng):
    text = b"\n".join(line(rng) for _ in range(rng.randrange(0, 400)))
    return text if rng.random() < 0.3 else text + b"\n"


def chunks(rng, data):
    """Splits data at random places, from single bytes to big blocks."""
    i = 0
    while i < len(data):
        n = int(2 ** rng.uniform(0, 17))
        yield data[i:i + n]
        i += n


class Differential(SnapcapTest):
    def run_chunked(self, stream, rng):
        proc = self.start()
        got = {}

        def drain(name, pipe):
            got[name] = pipe.read()
        readers = [threading.Thread(target=drain, args=(n, p))
                   for n, p in (("out", proc.stdout), ("err", proc.stderr))]
        for t in readers:
            t.start()
        for chunk in chunks(rng, stream):
            proc.stdin.write(chunk)
            proc.stdin.flush()
            if rng.random() < 0.2:
                time.sleep(rng.uniform(0, 0.002))
        proc.stdin.close()
        status = proc.wait(120)
        for t in readers:
            t.join()
        return got["out"], got["err"], status

    def assertFiles(self, got, want, where):
        """Like assertEqual, without diffing megabytes of file content."""
        self.assertEqual(sorted(got), sorted(want), where)
        for n in sorted(want):
            if got[n] != want[n]:
                at = next((i for i, (a, b) in enumerate(zip(got[n], want[n])) if a != b),
                          min(len(got[n]), len(want[n])))
                self.fail(f"{where}: file {n:08d} has {len(got[n])} bytes, wants "
                          f"{len(want[n])}; first difference at byte {at}: "
                          f"{got[n][at:at + 20]!r} for {want[n][at:at + 20]!r}")

    def check_seed(self, seed):
        rng = random.Random(seed)
        stream = stream_for(rng)
        dirs, fulls = set(), set()
        if rng.random() < 0.3:
            dirs = set(rng.sample(range(1, 30), rng.randrange(1, 4)))
            fulls = set(rng.sample(range(1, 30), rng.randrange(0, 3))) - dirs
            if WINDOWS:
                fulls = set()
        for n in dirs:
            (self.folder / f"tmp_ADS_B-{n:08d}.txt").mkdir()
        for n in fulls:
            (self.folder / f"tmp_ADS_B-{n:08d}.txt").symlink_to("/dev/full")
        want_files, want_out, want_status, want_failures = model(stream, dirs, fulls)
        out, err, status = self.run_chunked(stream, rng)
        if launch_failed(out, err):
            out, err, status = self.run_chunked(stream, rng)
        where = f"seed {seed} (rerun with SNAPCAP_SEED={seed})"
        self.assertEqual(out, want_out, where)
        self.assertFiles(self.files(), want_files, where)
        self.assertEqual(status, want_status, where + "\n" + err.decode(errors="replace"))
        self.assertEqual(err.count(b"snapcap: "), want_failures, where)

    def test_random_streams(self):
        if "SNAPCAP_SEED" in os.environ:
            seeds = [int(os.environ["SNAPCAP_SEED"])]
        else:
            base = random.randrange(1 << 30)
            print(f"differential: {STREAMS} streams from seed {base}", file=sys.stderr)
            seeds = range(base, base + STREAMS)
        for seed in seeds:
            with self.subTest(seed=seed):
                self.clear()
                self.check_seed(seed)


if __name__ == "__main__":
    unittest.main()
