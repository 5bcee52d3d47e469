"""What every test of the real snapcap binary shares.

A test script is run as: SCRIPT [--wine] SNAPCAP [unittest options]. With
--wine, SNAPCAP is a Windows .exe run under wine; its C: drive is
$WINEPREFIX/drive_c and its text ends lines with CR LF.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

WINE = "--wine" in sys.argv
if WINE:
    sys.argv.remove("--wine")
EXE = os.path.abspath(sys.argv.pop(1))
EOL = b"\r\n" if WINE else b"\n"
PREFIX = "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-"


def path_of(n):
    """The path snapcap prints for snapshot number n."""
    return f"{PREFIX}{n % 10000:08d}.txt"


def text(*lines):
    """The bytes of a file or of standard output holding these lines."""
    return b"".join(line + EOL for line in lines)


def paths(*numbers):
    return text(*(path_of(n).encode() for n in numbers))


class Run:
    """One finished run: its standard output, standard error and status."""

    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status


class SnapcapTest(unittest.TestCase):
    def setUp(self):
        self.cwd = Path(tempfile.mkdtemp(prefix="snapcap_e2e."))
        self.addCleanup(shutil.rmtree, self.cwd, True)
        if WINE:
            self.drive = Path(os.environ["WINEPREFIX"]) / "drive_c"
            self.addCleanup(shutil.rmtree, self.drive / "TARNVELD_STUDY", True)
        else:
            self.drive = self.cwd / "C:"
        self.folder = self.drive / "TARNVELD_STUDY" / "tmpDataFolder"
        shutil.rmtree(self.drive / "TARNVELD_STUDY", True)
        self.folder.mkdir(parents=True)

    def command(self):
        return ["wine", EXE] if WINE else [EXE]

    def start(self):
        """Starts snapcap with open pipes; it is killed when the test ends."""
        proc = subprocess.Popen(self.command(), cwd=self.cwd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def stop():
            if proc.poll() is None:
                proc.kill()
            for pipe in (proc.stdin, proc.stdout, proc.stderr):
                pipe.close()
            proc.wait()
        self.addCleanup(stop)
        return proc

    def read_lines(self, pipe, count, timeout=30):
        """Reads count lines from one of snapcap's output pipes."""
        got = b""
        deadline = time.monotonic() + timeout
        while got.count(b"\n") < count and time.monotonic() < deadline:
            if select.select([pipe], [], [], 0.5)[0]:
                chunk = os.read(pipe.fileno(), 65536)
                if not chunk:
                    break
                got += chunk
        return got

    def run_snapcap(self, stream):
        proc = subprocess.run(self.command(), cwd=self.cwd, input=stream,
                              capture_output=True, timeout=300)
        return Run(proc.stdout, proc.stderr, proc.returncode)

    def clear(self):
        """Empties the output folder."""
        shutil.rmtree(self.folder)
        self.folder.mkdir()

    def file(self, n):
        return (self.folder / f"tmp_ADS_B-{n % 10000:08d}.txt").read_bytes()

    def files(self):
        """Every snapshot file, by number."""
        return {int(p.name[10:18]): p.read_bytes()
                for p in self.folder.iterdir() if p.is_file()}

    def assertClean(self, run, *numbers):
        """The run succeeded and printed exactly these snapshot numbers."""
        self.assertEqual(run.out, paths(*numbers))
        self.assertEqual(run.err, b"")
        self.assertEqual(run.status, 0)
