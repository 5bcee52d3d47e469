#!/usr/bin/env python3
"""Soak runs: numbering past the wrap twice, and a 1 GB stream with memory
watched throughout. The figures are printed, not asserted against a clock."""
import sys
import threading
import time
import unittest

from snaptest import SnapcapTest, paths, rss_kib, text

MIB = 1 << 20


class Soak(SnapcapTest):
    def test_wraps_twice(self):
        count = 2 * 10000 + 5
        start = time.monotonic()
        run = self.run_snapcap(b"".join(b"---\nsnapshot %d\nHex\n" % i
                                        for i in range(1, count + 1)))
        print(f"\nsoak: {count} snapshots in {time.monotonic() - start:.1f} s",
              file=sys.stderr)
        self.assertClean(run, *range(1, count + 1))
        files = self.files()
        self.assertEqual(len(files), 10000)
        for n, content in files.items():
            latest = 20000 + n if n <= 5 else 10000 + n
            self.assertEqual(content, text(b"snapshot %d" % latest), n)

    def test_memory_stays_flat_over_1_gb(self):
        row = b"4840D6  KLM1023   36000  452  87  52.3412  4.9123".ljust(99) + b"\n"
        table = b"---\n" + row * 2000 + b"Hex\n"
        tables = (1 << 30) // len(table) + 1
        proc = self.start()
        samples, printed = [], []
        done = threading.Event()

        def watch():
            while not done.wait(0.02):
                samples.append(rss_kib(proc.pid, "VmRSS"))

        def read():
            printed.append(proc.stdout.read())
        threads = [threading.Thread(target=watch), threading.Thread(target=read)]
        for t in threads:
            t.start()
        start = time.monotonic()
        for _ in range(tables):
            proc.stdin.write(table)
        proc.stdin.flush()
        time.sleep(0.2)
        peak = rss_kib(proc.pid, "VmHWM")
        done.set()
        proc.stdin.close()
        status = proc.wait(300)
        for t in threads:
            t.join()
        half = len(samples) // 2
        print(f"\nsoak: {tables * len(table) / 1e9:.2f} GB in {tables} tables of "
              f"{len(table) // 1024} KiB, {time.monotonic() - start:.1f} s; RSS peak "
              f"{peak / 1024:.1f} MiB, max {max(samples[:half]) / 1024:.1f} MiB in the "
              f"first half, {max(samples[half:]) / 1024:.1f} MiB in the second",
              file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertEqual(printed[0], paths(*range(1, tables + 1)))
        self.assertEqual(self.file(tables), row * 2000)
        self.assertGreater(half, 10, "too few memory samples")
        self.assertLessEqual(max(samples[half:]), max(samples[:half]) + 2 * 1024,
                             "memory grew with the stream")


if __name__ == "__main__":
    unittest.main()
