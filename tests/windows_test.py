#!/usr/bin/env python3
"""Windows only: files at a snapshot's name that another program holds or
that are read-only, and the guard that keeps every test out of a
C:/TARNVELD_STUDY it did not make.

Run as: windows_test.py [--wine] SNAPCAP.exe [unittest options], with
holder.exe and snapshot_test.exe in $SNAPCAP_TEST_PROGRAMS (by default
next to SNAPCAP.exe). Under wine the read-only case needs an ordinary user:
wine run by root ignores the read-only attribute.
"""
import os
import stat
import subprocess
import sys
import unittest
from pathlib import Path

from snaptest import (EOL, EXE, WINDOWS, WINE, SnapcapTest, claim_study, launch_failed,
                      path_of, paths, run_to_end, text, windows_command, windows_drive)

PROGRAMS = Path(os.environ.get("SNAPCAP_TEST_PROGRAMS", os.path.dirname(EXE)))
TESTS = Path(__file__).resolve().parent
TABLES = b"---\none\nHex\n---\ntwo\nHex\n---\nthree\nHex\n"
HELD = b"what another program holds" + EOL


def setUpModule():
    if not WINDOWS:
        raise unittest.SkipTest("Windows only")


class BlockedFile(SnapcapTest):
    """A file at the name of snapshot 2 that snapcap cannot write."""

    def hold(self, share):
        """Starts the holder on file 2; it lets go when the test ends."""
        for attempt in range(3):
            proc = subprocess.Popen(
                windows_command(str(PROGRAMS / "holder.exe"), share, path_of(2)),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready = self.read_lines(proc.stdout, 1, timeout=60)
            if ready.startswith(b"ready"):
                break
            proc.kill()
            err = proc.communicate()[1]
            self.assertTrue(launch_failed(ready, err), f"holder {share}: {err!r}")

        def release():
            proc.stdin.close()
            proc.wait(60)
            proc.stdout.close()
            proc.stderr.close()
        return release

    def make_read_only(self):
        path = self.folder / "tmp_ADS_B-00000002.txt"
        path.write_bytes(HELD)
        os.chmod(path, stat.S_IREAD)
        return lambda: os.chmod(path, stat.S_IREAD | stat.S_IWRITE)

    def test_number_is_skipped(self):
        """The file cannot be opened: number 2 is skipped with one line on
        standard error, its rows go into 3, and the file is left as it was."""
        cases = [
            ("held, sharing nothing", lambda: self.hold("none")),
            ("held, sharing reading only", lambda: self.hold("read")),
            ("read-only", self.make_read_only),
        ]
        for name, block in cases:
            with self.subTest(name):
                if name == "read-only" and WINE and os.geteuid() == 0:
                    self.skipTest("wine run by root ignores the read-only attribute")
                self.clear()
                if name.startswith("held"):
                    (self.folder / "tmp_ADS_B-00000002.txt").write_bytes(HELD)
                release = block()
                try:
                    run = self.run_snapcap(TABLES)
                finally:
                    release()
                self.assertEqual(run.out, paths(1, 3))
                self.assertTrue(run.err.startswith(f"snapcap: {path_of(2)}: ".encode()),
                                run.err)
                self.assertTrue(run.err.endswith(EOL), run.err)
                self.assertEqual(run.err.count(b"\n"), 1, run.err)
                self.assertEqual(run.status, 0)
                self.assertEqual(self.files(), {1: text(b"one"), 2: HELD,
                                                3: text(b"two", b"three")})

    @unittest.skipIf(WINE, "wine does not enforce byte-range locks, so the write succeeds")
    def test_partial_file_that_cannot_be_removed(self):
        """Held with reading and writing shared but not deleting, and locked:
        snapcap opens the file but cannot write it, nor then remove it. Both
        failures are reported, no path is printed and the rows go into 3."""
        (self.folder / "tmp_ADS_B-00000002.txt").write_bytes(HELD)
        release = self.hold("readwrite")
        try:
            run = self.run_snapcap(TABLES)
        finally:
            release()
        self.assertEqual(run.out, paths(1, 3))
        report = f"snapcap: {path_of(2)}: ".encode()
        lines = run.err.split(EOL)
        self.assertEqual(len(lines), 3, run.err)
        self.assertTrue(lines[0].startswith(report) and lines[1].startswith(report), run.err)
        self.assertEqual(run.status, 0)
        self.assertEqual(self.file(3), text(b"two", b"three"))
        self.assertTrue((self.folder / "tmp_ADS_B-00000002.txt").exists())


def tree(root):
    """Every path under root with its bytes (None for a folder)."""
    return {p.relative_to(root): None if p.is_dir() else p.read_bytes()
            for p in sorted(root.rglob("*"))}


class Guard(unittest.TestCase):
    """With C:/TARNVELD_STUDY already there, as on a machine where the study
    runs, every suite skips, says why, and leaves the folder as it was."""

    def test_suites_skip_and_touch_nothing(self):
        study = claim_study(self, windows_drive())
        (study / "tmpDataFolder").mkdir()
        (study / "tmpDataFolder" / "tmp_ADS_B-00000001.txt").write_bytes(b"study output\r\n")
        (study / "notes.txt").write_bytes(b"the user's own\r\n")
        before = tree(study)
        def suite(script, *args):
            return [sys.executable, str(TESTS / f"{script}_test.py"),
                    *(["--wine"] if WINE else []), EXE, "-v", *args]
        suites = [
            ("unit tests", windows_command(str(PROGRAMS / "snapshot_test.exe")), False),
            ("end-to-end", suite("e2e"), True),
            ("differential", suite("differential"), True),
            ("held and read-only files", suite("windows", "BlockedFile"), True),
        ]
        for name, command, python in suites:
            with self.subTest(name):
                proc = run_to_end(command, env=dict(os.environ, SNAPCAP_STREAMS="3"))
                output = (proc.stdout + proc.stderr).decode(errors="replace")
                self.assertEqual(proc.returncode, 0, output)
                self.assertIn("TARNVELD_STUDY already exists", output)
                if python:
                    ran = int(output.split("Ran ")[1].split()[0])
                    self.assertIn(f"OK (skipped={ran})", output, "some test ran")
                else:
                    self.assertNotIn("[       OK ]", output, "some test ran")
                self.assertEqual(tree(study), before, "the folder was changed")


if __name__ == "__main__":
    unittest.main()
