#!/usr/bin/env python3
"""Faults from outside: what the user sees, and that no row is lost or
announced falsely. (A directory at a file's name and a full device are in
e2e_test.py.)"""
import os
import shutil
import signal
import subprocess
import threading
import unittest

from snaptest import EXE, SnapcapTest, path_of, paths, text


def table(i, rows=3):
    return b"---\n" + b"".join(b"table %d row %d\n" % (i, j) for j in range(rows)) + b"Hex\n"


def table_rows(i, rows=3):
    return text(*(b"table %d row %d" % (i, j) for j in range(rows)))


class Faults(SnapcapTest):
    def test_read_only_folder(self):
        # Root ignores permissions, so then snapcap runs as nobody.
        command = [EXE]
        if os.geteuid() == 0:
            os.chmod(self.cwd, 0o755)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", EXE]
        os.chmod(self.folder, 0o555)
        self.addCleanup(os.chmod, self.folder, 0o755)
        run = subprocess.run(command, cwd=self.cwd, input=table(1) + table(2),
                             capture_output=True, timeout=60)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr.count(b"Permission denied"), 3, run.stderr)
        self.assertEqual(run.returncode, 1, "rows were lost without saying so")
        self.assertEqual(list(self.folder.iterdir()), [])

    def test_folder_removed_then_restored(self):
        proc = self.start()
        proc.stdin.write(b"Hex\n" + table(1))
        proc.stdin.flush()
        # The first table was written; then the folder goes away.
        self.assertEqual(self.read_lines(proc.stdout, 2), paths(1, 2))
        shutil.rmtree(self.folder)
        proc.stdin.write(table(3) + table(4))
        proc.stdin.flush()
        err = self.read_lines(proc.stderr, 2)
        self.assertIn(path_of(3).encode() + b": No such file or directory", err)
        self.folder.mkdir()
        proc.stdin.write(table(5))
        proc.stdin.close()
        self.assertEqual(self.read_lines(proc.stdout, 1), paths(5))
        self.assertEqual(proc.wait(30), 0)
        self.assertEqual(self.files(), {5: table_rows(3) + table_rows(4) + table_rows(5)})

    def test_stop_by_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                self.clear()
                proc = self.start()
                rows = 2000

                def feed():
                    try:
                        for i in range(1, 5000):
                            proc.stdin.write(table(i, rows))
                    except (BrokenPipeError, ValueError):
                        pass
                feeder = threading.Thread(target=feed)
                feeder.start()
                printed = self.read_lines(proc.stdout, 20)
                proc.send_signal(sig)
                printed += proc.stdout.read()
                self.assertEqual(proc.wait(30), -sig)
                feeder.join()
                numbers = [int(p[-12:-4]) for p in printed.decode().split()]
                self.assertGreaterEqual(len(numbers), 20)
                self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
                for n in numbers:
                    self.assertEqual(self.file(n), table_rows(n, rows), n)

    def test_standard_output_closed(self):
        run = subprocess.run(f"exec {EXE} >&-", shell=True, cwd=self.cwd,
                             input=table(1) + table(2), capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, b"snapcap: standard output: Bad file descriptor\n")
        self.assertEqual(self.files(), {1: table_rows(1)}, "went on after losing its output")

    def test_reader_gone(self):
        proc = self.start()
        proc.stdout.close()
        proc.stdin.write(b"Hex\n")
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        status = proc.wait(30)
        # Killed by SIGPIPE, or told of the broken pipe where it is ignored.
        if status != -signal.SIGPIPE:
            self.assertEqual(status, 1)
            self.assertIn(b"snapcap: standard output: ", proc.stderr.read())
        self.assertEqual(self.file(1), b"")


if __name__ == "__main__":
    unittest.main()
