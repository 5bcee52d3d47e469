#!/usr/bin/env python3
"""End-to-end tests: run the real snapcap binary through pipes."""
import os
import shutil
import subprocess
import unittest

from snaptest import WINDOWS, Run, SnapcapTest, path_of, paths, text


class Classification(SnapcapTest):
    def test_first_three_bytes_decide(self):
        # A line between a separator and a header: a header gives two empty
        # snapshots, a separator one empty snapshot, a data line one file
        # that holds it.
        cases = [
            (b"Hex", "header"), (b"Hex 0x4840D6 ALT SPD", "header"), (b"Hexx", "header"),
            (b"---", "separator"), (b"-------- ------ ---", "separator"),
            (b"---x", "separator"),
            (b" Hex", "data"), (b"hex", "data"), (b"HEX", "data"), (b"hEx", "data"),
            (b"He", "data"), (b"H", "data"), (b"", "data"), (b"--", "data"),
            (b"-- -", "data"), (b"-", "data"), (b"x---", "data"), (b"\tHex", "data"),
            (b"He\0x", "data"), (b"\xc8ex", "data"),
        ]
        for line, kind in cases:
            with self.subTest(line=line):
                self.clear()
                run = self.run_snapcap(b"---\n" + line + b"\nHex\n")
                if kind == "header":
                    self.assertClean(run, 1, 2)
                    self.assertEqual(self.files(), {1: b"", 2: b""})
                elif kind == "separator":
                    self.assertClean(run, 1)
                    self.assertEqual(self.files(), {1: b""})
                else:
                    self.assertClean(run, 1)
                    self.assertEqual(self.files(), {1: text(line.split(b"\0")[0])})

    def test_state_table(self):
        stream = (b"before any separator\n"
                  b"Hex first header\n"
                  b"between header and separator\n"
                  b"---\n"
                  b"row a\n"
                  b"--- a second separator\n"
                  b"row b\n"
                  b"\n"
                  b"  trailing notes \n"
                  b"Hex second header\n"
                  b"dropped after a later header\n"
                  b"Hex third header\n"
                  b"---\n"
                  b"row c\n"
                  b"Hex fourth header\n")
        run = self.run_snapcap(stream)
        self.assertClean(run, 1, 2, 3, 4)
        self.assertEqual(self.files(), {
            1: b"",
            2: text(b"row a", b"row b", b"", b"  trailing notes "),
            3: b"",
            4: text(b"row c")})

    def test_rows_before_the_first_header(self):
        run = self.run_snapcap(b"---\nearly row\nHex\n---\nrow\nHex\n")
        self.assertClean(run, 1, 2)
        self.assertEqual(self.files(), {1: text(b"early row"), 2: text(b"row")})


class Content(SnapcapTest):
    def test_lines_are_copied_byte_for_byte(self):
        rows = [b"a" * 255, b"b" * 256, b"c" * 257, b"d" * (4 << 20),
                b"100% %s %08d %n %%", b"\xe9\x80\xff high bytes", b"cr inside\rline",
                b" lead and trail ", b""]
        run = self.run_snapcap(b"Hex\n---\n" + b"\n".join(rows) + b"\nHex\n")
        self.assertClean(run, 1, 2)
        self.assertEqual(self.file(2), text(*rows))

    def test_nul_ends_the_written_line(self):
        run = self.run_snapcap(b"---\nkept\0dropped\n\0all dropped\nafter\nHex\n")
        self.assertClean(run, 1)
        self.assertEqual(self.file(1), text(b"kept", b"", b"after"))


class LineEnds(SnapcapTest):
    ROWS = [b"row one", b"", b"cr\rinside", b"trailing blank "]

    def test_lf_and_crlf_input(self):
        for name, nl in (("LF", b"\n"), ("CR LF", b"\r\n")):
            with self.subTest(name):
                self.clear()
                run = self.run_snapcap(nl.join([b"Hex", b"---"] + self.ROWS + [b"Hex"]) + nl)
                self.assertClean(run, 1, 2)
                # Windows reads CR LF as a line end; elsewhere the CR is data.
                crlf_as_data = nl == b"\r\n" and not WINDOWS
                want = [r + b"\r" for r in self.ROWS] if crlf_as_data else self.ROWS
                self.assertEqual(self.file(2), text(*want))

    def test_ctrl_z_is_data(self):
        rows = [b"before", b"ctrl \x1a z", b"\x1a", b"after"]
        run = self.run_snapcap(b"---\n" + b"\n".join(rows) + b"\nHex\n---\nnext\nHex\n")
        self.assertClean(run, 1, 2)
        self.assertEqual(self.files(), {1: text(*rows), 2: text(b"next")})


class Overwrite(SnapcapTest):
    def test_old_files_hold_exactly_the_new_bytes(self):
        old = text(*(b"old row %d from an earlier run" % i for i in range(10)))
        for n in (1, 2):
            (self.folder / f"tmp_ADS_B-{n:08d}.txt").write_bytes(old)
        run = self.run_snapcap(b"---\nnew 1\nnew 2\nHex\nHex\n")
        self.assertClean(run, 1, 2)
        self.assertEqual(self.files(), {1: text(b"new 1", b"new 2"), 2: b""})

    @unittest.skipIf(WINDOWS, "symbolic links are a POSIX matter here")
    def test_link_at_the_name_is_followed(self):
        target = self.cwd / "elsewhere.txt"
        target.write_bytes(b"a longer file that the link points to\n" * 3)
        link = self.folder / "tmp_ADS_B-00000001.txt"
        link.symlink_to(target)
        self.assertClean(self.run_snapcap(b"---\nrow\nHex\n"), 1)
        self.assertTrue(link.is_symlink())
        self.assertEqual(target.read_bytes(), text(b"row"))

    @unittest.skipIf(WINDOWS, "no devices to link to under Windows")
    def test_device_at_the_name_is_written_as_is(self):
        # A device cannot be cut to size, and need not be.
        for device, stream in (("/dev/null", b"---\nrow\nHex\n"), ("/dev/full", b"Hex\n")):
            with self.subTest(device):
                self.clear()
                link = self.folder / "tmp_ADS_B-00000001.txt"
                link.symlink_to(device)
                self.assertClean(self.run_snapcap(stream), 1)
                self.assertTrue(link.is_symlink())


class Numbering(SnapcapTest):
    def test_wraps_after_9999_and_overwrites(self):
        stream = b"".join(b"---\nrow %d\nHex\n" % i for i in range(1, 10002))
        run = self.run_snapcap(stream)
        self.assertClean(run, *range(1, 10002))
        files = self.files()
        self.assertEqual(len(files), 10000)
        self.assertEqual(files[0], text(b"row 10000"))
        self.assertEqual(files[1], text(b"row 10001"))
        self.assertEqual(files[9999], text(b"row 9999"))


class Failures(SnapcapTest):
    TABLES = b"---\none\nHex\n---\ntwo\nHex\n---\nthree\nHex\n"

    def check_second_fails(self, run):
        """Number 2 failed: skipped, reported, and its rows went into 3."""
        self.assertEqual(run.out, paths(1, 3))
        self.assertIn(path_of(2).encode(), run.err)
        self.assertTrue(run.err.startswith(b"snapcap: "))
        self.assertEqual(run.status, 0)
        self.assertEqual(self.file(1), text(b"one"))
        self.assertEqual(self.file(3), text(b"two", b"three"))

    def test_directory_at_the_name(self):
        (self.folder / "tmp_ADS_B-00000002.txt").mkdir()
        self.check_second_fails(self.run_snapcap(self.TABLES))

    @unittest.skipIf(WINDOWS, "no /dev/full under Windows")
    def test_full_device(self):
        full = self.folder / "tmp_ADS_B-00000002.txt"
        full.symlink_to("/dev/full")
        run = self.run_snapcap(self.TABLES)
        self.check_second_fails(run)
        self.assertFalse(os.path.lexists(full), "the failed file was left behind")

    def test_missing_folder(self):
        shutil.rmtree(self.folder)
        run = self.run_snapcap(b"Hex\n---\nrow\nHex\n---\nrow 2\n")
        self.assertEqual(run.out, b"")
        # Both headers and the last snapshot at end of input failed.
        self.assertEqual(run.err.count(b"snapcap: "), 3)
        self.assertEqual(run.status, 1, "collected rows were lost")
        self.assertFalse(self.folder.exists(), "snapcap made the folder")

    def test_missing_folder_without_rows_loses_nothing(self):
        shutil.rmtree(self.folder)
        run = self.run_snapcap(b"Hex\nHex\n")
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err.count(b"snapcap: "), 2)
        self.assertEqual(run.status, 0)


class EndOfInput(SnapcapTest):
    def test_end_of_input(self):
        cases = [
            ("nothing", b"", {}),
            ("no table", b"noise\n", {}),
            ("only empty snapshot", b"Hex\n", {1: b""}),
            ("header then separator", b"Hex\n---\n", {1: b""}),
            ("rows left", b"Hex\n---\na\n\nb\n", {1: b"", 2: text(b"a", b"", b"b")}),
            ("last line unterminated", b"---\na\nb", {1: text(b"a", b"b")}),
            ("last header unterminated", b"---\na\nHex", {1: text(b"a")}),
            # Only the CR of a CR LF is a line end's, so a last CR stays.
            ("last line ends in CR", b"---\na\r\nlast\r",
             {1: text(b"a" if WINDOWS else b"a\r", b"last\r")}),
        ]
        for name, stream, want in cases:
            with self.subTest(name):
                self.clear()
                run = self.run_snapcap(stream)
                self.assertClean(run, *sorted(want))
                self.assertEqual(self.files(), want)


class Invocation(SnapcapTest):
    def test_arguments_are_ignored(self):
        proc = subprocess.run(self.command() + ["--help", "-o", "elsewhere"], cwd=self.cwd,
                              input=b"---\nrow\nHex\n", capture_output=True, timeout=60)
        self.assertClean(Run(proc.stdout, proc.stderr, proc.returncode), 1)
        self.assertEqual(self.files(), {1: text(b"row")})


class Latency(SnapcapTest):
    def test_path_appears_while_input_stays_open(self):
        proc = self.start()
        proc.stdin.write(b"Hex\n---\nrow\nHex\n")
        proc.stdin.flush()
        self.assertEqual(self.read_lines(proc.stdout, 2, timeout=60), paths(1, 2))
        self.assertEqual(self.file(2), text(b"row"))
        self.assertIsNone(proc.poll(), "snapcap ended while its input was open")
        proc.stdin.close()
        self.assertEqual(proc.wait(60), 0)


if __name__ == "__main__":
    unittest.main()
