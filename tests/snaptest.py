"""What every test of the real snapcap binary shares.

A test script is run as: SCRIPT [--wine] SNAPCAP [unittest options]. With
--wine, SNAPCAP is a Windows .exe run under wine, whose C: drive is
$WINEPREFIX/drive_c; run by a Windows Python, it is a native .exe and C: is
the real drive. Either way its text ends lines with CR LF, and the tests
work in the real C:/TARNVELD_STUDY, which on a Windows machine may be a
user's: see claim_study.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

WINE = "--wine" in sys.argv
if WINE:
    sys.argv.remove("--wine")
WINDOWS = WINE or sys.platform == "win32"
EXE = os.path.abspath(sys.argv.pop(1))
EOL = b"\r\n" if WINDOWS else b"\n"
PREFIX = "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-"


def path_of(n):
    """The path snapcap prints for snapshot number n."""
    return f"{PREFIX}{n % 10000:08d}.txt"


def text(*lines):
    """The bytes of a file or of standard output holding these lines."""
    return b"".join(line + EOL for line in lines)


def paths(*numbers):
    return text(*(path_of(n).encode() for n in numbers))


def windows_drive():
    """Where the C: drive of a Windows program is, seen from here."""
    return Path(os.environ["WINEPREFIX"]) / "drive_c" if WINE else Path("C:/")


def windows_command(exe, *args):
    """The command that starts a Windows .exe: under wine or natively."""
    return ["wine", exe, *args] if WINE else [exe, *args]


# Wine fails about one launch in a thousand with this, before the program
# runs; only that is started again.
LAUNCH_FAILED = b"Application could not be started"


def launch_failed(out, err):
    return WINE and not out and LAUNCH_FAILED in err


def run_to_end(command, **kwargs):
    """Runs a program to its end, capturing its output, and starts it again
    only if wine failed to launch it."""
    for attempt in range(3):
        proc = subprocess.run(command, capture_output=True, timeout=300, **kwargs)
        if not launch_failed(proc.stdout, proc.stderr):
            break
    return proc


def rss_kib(pid, field):
    """A memory figure of process pid from /proc, such as VmRSS or VmHWM."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


_claimed = []  # study folders this process made (and will remove)


def claim_study(test, drive):
    """Makes drive/TARNVELD_STUDY for test and removes it when the test ends.

    On Windows that is the real C:/TARNVELD_STUDY, maybe a user's with the
    study's output in it: if it is already there, the test is skipped and
    nothing in it is touched. Only a folder this process made and failed to
    remove fails the test instead, since then every later test would skip.
    """
    study = drive / "TARNVELD_STUDY"
    if os.path.lexists(study):
        if study in _claimed:
            test.fail(f"{study} was left behind by an earlier test")
        test.skipTest(f"{study} already exists; the tests use that folder and "
                      "never touch one they did not make")
    study.mkdir()
    _claimed.append(study)

    def release():
        shutil.rmtree(study)
        _claimed.remove(study)
    test.addCleanup(release)
    return study


class Run:
    """One finished run: its standard output, standard error and status."""

    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status


class SnapcapTest(unittest.TestCase):
    def setUp(self):
        self.cwd = Path(tempfile.mkdtemp(prefix="snapcap_e2e."))
        self.addCleanup(shutil.rmtree, self.cwd, True)
        if WINDOWS:
            self.drive = windows_drive()
        else:
            self.drive = self.cwd / "C:"
            self.drive.mkdir()
        self.folder = claim_study(self, self.drive) / "tmpDataFolder"
        self.folder.mkdir()

    def command(self):
        return windows_command(EXE) if WINDOWS else [EXE]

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
        """Reads count lines from one of snapcap's output pipes, or what
        came before timeout. A thread reads: on Windows select cannot wait
        on a pipe."""
        got = bytearray()
        done = threading.Event()

        def reader():
            while got.count(b"\n") < count:
                chunk = os.read(pipe.fileno(), 65536)
                if not chunk:
                    break
                got.extend(chunk)
            done.set()
        threading.Thread(target=reader, daemon=True).start()
        done.wait(timeout)
        return bytes(got)

    def run_snapcap(self, stream):
        proc = run_to_end(self.command(), cwd=self.cwd, input=stream)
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
