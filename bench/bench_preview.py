#!/usr/bin/env python3
"""The time the preview as published takes to appear, from Shift+Enter to the window
painted whole, in the real main window (offscreen), for bodies that are hard to lay out:
nested tables, long lines, many lines, a body near the loader's limit, and HTML that
builds large trees. Needs the build with its tests (build/bin/preview_driver).

  python3 bench/bench_preview.py [--rounds N]

Goal: every preview within 2 s, or it says that the post is too complex to show.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_setup as setup  # noqa: E402


def nested_tables(depth, inside="x"):
    return "<table><tr><td>" * depth + inside + "</td></tr></table>" * depth


BODIES = [
    ("tables nested 16 deep", lambda: nested_tables(16)),
    ("tables nested 20 deep", lambda: nested_tables(20)),
    ("tables nested 100 deep (3.3 KB)", lambda: nested_tables(100)),
    ("tables 5 deep, 50,000 cells", lambda: nested_tables(5, "<td>c</td>" * 50000)),
    ("one line of 1 MB", lambda: "word " * 200000),
    ("1,000,000 short lines", lambda: "a\r\n" * 1000000),
    ("200 MB of short lines", lambda: "a\r\n" * 66000000),
    ("20,000 formatting elements copied into 20,000 blocks",
     lambda: "".join("<b id=%d>" % i for i in range(20000)) + "<div></div>x" * 20000),
    ("50,000 open blocks, then 50,000 closers", lambda: "<div>" * 50000 + "</p>" * 50000),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    driver, = setup.built_programs("preview_driver")
    best = {}
    shown = {}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "diary.txt")
        with open(path, "wb") as out:
            out.write(b"DIARY-EXPORT 1\n")
            for i, (_, make) in enumerate(BODIES):
                out.write(b"POST 2010-03-05 12:%02d:00\nTITLE Post %d\nBODY\n" % (10 + i, i + 1))
                out.write(make().encode() + b"\n.\n")
        environment = setup.private_environment(folder)
        for _ in range(arguments.rounds):
            out = subprocess.run([driver, path], capture_output=True, text=True,
                                 env=environment, check=True).stdout
            for line in out.splitlines():
                match = re.match(r"preview (\d+) ms=(\d+) requests=\d+ shown=(\w+)", line)
                if match:
                    index = int(match.group(1)) - 1
                    best[index] = min(best.get(index, 1e9), int(match.group(2)))
                    shown[index] = {"whole": "shown whole",
                                    "part": "its start, and says the rest is not shown",
                                    "none": "says it is too complex to show"}[match.group(3)]
    print("Load average: %.2f %.2f %.2f" % os.getloadavg())
    print("| body | preview appears (best of %d) | what it shows | goal |" % arguments.rounds)
    print("|---|---|---|---|")
    for index, (name, _) in enumerate(BODIES):
        print("| %s | %d ms | %s | ≤ 2000 ms |" % (name, best.get(index, -1),
                                                  shown.get(index, "?")))


if __name__ == "__main__":
    main()
