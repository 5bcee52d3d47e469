#!/usr/bin/env python3
"""Faults from outside: what the user sees, and that no row is lost or
announced falsely. (A directory at a file's name and a full device are in
e2e_test.py.)"""
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

from snaptest import EXE, SnapcapTest, path_of, paths, rss_kib, text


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
        # A shell that started the tests in the background ignores SIGINT,
        # and snapcap would inherit that; handled here, it is reset on exec.
        self.addCleanup(signal.signal, signal.SIGINT, signal.getsignal(signal.SIGINT))
        signal.signal(signal.SIGINT, signal.default_int_handler)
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


class ReadErrors(SnapcapTest):
    def test_unreadable_input_fails(self):
        cases = [("a directory", "< /", b"Is a directory"),
                 ("closed", "<&-", b"Bad file descriptor"),
                 ("open for writing only", "0>>input.txt", b"Bad file descriptor")]
        for name, redirect, reason in cases:
            with self.subTest(name):
                run = subprocess.run(f"exec {EXE} {redirect}", shell=True, cwd=self.cwd,
                                     capture_output=True, timeout=60)
                self.assertEqual(run.stderr, b"snapcap: standard input: " + reason + b"\n")
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.returncode, 1)

    def test_rows_collected_before_the_error_are_written(self):
        # A TCP peer that resets the connection makes the next read fail.
        with socket.create_server(("127.0.0.1", 0)) as server:
            ours = socket.create_connection(server.getsockname())
            peer, _ = server.accept()
        proc = subprocess.Popen([EXE], cwd=self.cwd, stdin=ours, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        ours.close()
        peer.sendall(b"---\nrow\nHex\n---\nkept\n")
        self.assertEqual(self.read_lines(proc.stdout, 1), paths(1))
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()
        out, err = proc.communicate(timeout=60)
        self.assertEqual(out, paths(2))
        self.assertEqual(err, b"snapcap: standard input: Connection reset by peer\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(self.files(), {1: text(b"row"), 2: text(b"kept")})


class NonBlockingPipes(SnapcapTest):
    """A parent may leave a pipe non-blocking; snapcap must wait on it."""

    def spawn(self, nonblocking_end, **pipes):
        self.assertFalse(os.get_blocking(nonblocking_end))
        return subprocess.Popen([EXE], cwd=self.cwd, stderr=subprocess.PIPE, **pipes)

    def test_input_that_would_block(self):
        r, w = os.pipe()
        os.set_blocking(r, False)
        proc = self.spawn(r, stdin=r, stdout=subprocess.PIPE)
        os.close(r)
        for part in (b"---\nrow", b" 1\n", b"Hex\n---\nrow 2\n", b"Hex\n"):
            time.sleep(0.1)  # snapcap finds the pipe empty in between
            os.write(w, part)
        os.close(w)
        out, err = proc.communicate(timeout=60)
        self.assertEqual((out, err, proc.returncode), (paths(1, 2), b"", 0))
        self.assertEqual(self.files(), {1: text(b"row 1"), 2: text(b"row 2")})

    def test_output_that_would_block(self):
        # A full pipe takes a path whole or not at all; a socket with small
        # buffers may take part of one, and the rest must follow.
        for kind in ("pipe", "socket"):
            with self.subTest(kind):
                self.clear()
                if kind == "pipe":
                    r, w = os.pipe()
                    reader, writer = os.fdopen(r, "rb"), os.fdopen(w, "wb")
                else:
                    with socket.create_server(("127.0.0.1", 0)) as server:
                        writer = socket.create_connection(server.getsockname())
                        writer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
                        reader, _ = server.accept()
                    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                os.set_blocking(writer.fileno(), False)
                proc = self.spawn(writer.fileno(), stdin=subprocess.PIPE, stdout=writer)
                writer.close()
                count = 5000  # far more paths than the pipe or socket holds
                got = []
                feeder = threading.Thread(target=lambda: got.append(proc.communicate(
                    b"".join(table(i) for i in range(1, count + 1)))))
                feeder.start()
                time.sleep(0.5)  # the reader stalls while snapcap fills the pipe
                out = b""
                with reader:
                    while chunk := os.read(reader.fileno(), 65536):
                        out += chunk
                feeder.join(120)
                self.assertEqual(out, paths(*range(1, count + 1)))
                self.assertEqual(got, [(None, b"")])
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(self.file(count), table_rows(count))


class Memory(SnapcapTest):
    def test_dropped_lines_are_not_held(self):
        # A huge dropped line, a huge separator and a huge header: only
        # their first bytes matter, so memory stays small.
        size = 100 << 20
        proc = self.start()
        for part in (b"Hex\n", b"d" * size, b"\n---", b"-" * size, b"\nrow\nHex",
                     b"x" * size, b"\n"):
            proc.stdin.write(part)
        proc.stdin.flush()
        self.assertEqual(self.read_lines(proc.stdout, 2), paths(1, 2))
        peak = rss_kib(proc.pid, "VmHWM")
        proc.stdin.close()
        self.assertEqual(proc.wait(60), 0)
        self.assertEqual(self.files(), {1: b"", 2: text(b"row")})
        self.assertLess(peak, 64 * 1024, f"peak RSS {peak} KiB for dropped lines")

    @unittest.skipIf(os.environ.get("SNAPCAP_SANITIZED"),
                     "the sanitizers reserve more address space than the limit")
    def test_running_out_of_memory_says_so(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        row = b"x" * 999 + b"\n"
        proc = subprocess.Popen([EXE], cwd=self.cwd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=limit)
        out, err = proc.communicate(b"---\n" + row * (400 << 10) + b"Hex\n", timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(err, b"snapcap: memory: Cannot allocate memory\n")
        self.assertEqual(out, b"")


class ShortWrites(SnapcapTest):
    def test_file_size_limit_fails_the_file(self):
        # Past the limit a write comes back short, and the next one fails.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
        big = b"---\n" + b"".join(b"row %06d\n" % i for i in range(20_000)) + b"Hex\n"
        run = subprocess.run([EXE], cwd=self.cwd, input=table(1) + big,
                             capture_output=True, timeout=60, preexec_fn=limit)
        self.assertEqual(run.stdout, paths(1))
        self.assertEqual(run.stderr,
                         b"".join(b"snapcap: %s: File too large\n" % path_of(n).encode()
                                  for n in (2, 3)))
        self.assertEqual(run.returncode, 1)
        self.assertEqual(self.files(), {1: table_rows(1)})


if __name__ == "__main__":
    unittest.main()
