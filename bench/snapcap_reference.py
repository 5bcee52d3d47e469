#!/usr/bin/env python3
"""snapcap's job in plain Python, as a benchmark contender."""
import sys

PREFIX = "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-"


def main():
    rows, collecting, counter = [], False, 0
    out = sys.stdout

    def snapshot():
        nonlocal rows, counter
        counter = counter % 10000 + 1
        path = "%s%08d.txt" % (PREFIX, counter % 10000)
        with open(path, "wb") as f:
            f.writelines(rows)
        out.write(path + "\n")
        out.flush()
        rows = []

    for line in sys.stdin.buffer:
        if line.startswith(b"Hex"):
            collecting = False
            snapshot()
        elif line.startswith(b"---"):
            collecting = True
        elif collecting:
            line = line.rstrip(b"\n").split(b"\0", 1)[0] + b"\n"
            rows.append(line)
    if rows:
        snapshot()


if __name__ == "__main__":
    main()
