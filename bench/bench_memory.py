#!/usr/bin/env python3
"""Peak memory of every program on one big post: diary2html, brivet-post --dry-run and
brivet-post sending to the sandbox service, each on a post of many short lines (31 MB),
on bodies of [J] and [L] tags (16 MB) and on the converter's hostile shapes (16 MB each).

  python3 bench/bench_memory.py [--shapes REGEX] [--megabytes N]

Prints a Markdown table: the shape, each program's peak resident memory (MB, the
kernel's high-water mark of the process), its exit status, and the goal, 8 times the
file's body and 64 MB. A program that refuses a body (the converter's error 6) counts
like any other: what matters is the memory it took to get there.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_setup as setup  # noqa: E402


def repeated(unit, size):
    return unit * max(1, size // len(unit))


# The converter's hostile shapes (tests/convert/test_converter.cpp), each made to size
# bytes of body.
def shapes(megabytes):
    """(name, a function that makes the body): each body is made only when it is run."""
    size = megabytes * 1000000
    half = size // 2
    return [
        ("many short lines (a CR LF), 31 MB", lambda: repeated(b"a\r\n", 31000000)),
        ("[J][L] repeated", lambda: repeated(b"[J][L]", size)),
        ("[J][L] repeated, then [/L]", lambda: repeated(b"[J][L]", size) + b"[/L]"),
        ("[J][L] repeated, then [/L][/J]", lambda: repeated(b"[J][L]", size) + b"[/L][/J]"),
        ("[J][L] repeated, then [/J]", lambda: repeated(b"[J][L]", size) + b"[/J]"),
        ("journal tags holding link tags", lambda: repeated(b"[J][L]x[/L][/J]", size)),
        ("journal and link tags", lambda: repeated(b"[J]a[/J][L]b[/L]", size)),
        ("journal and link openers then closers", lambda: repeated(b"[J][L]", half) + repeated(b"[/L][/J]", half)),
        ("named links nested, a target end after each closer", lambda: repeated(b"[URL=", half) + repeated(b"x][/URL]", half)),
        ("named openers, one target end", lambda: repeated(b"[URL=", size) + b"x]" +
         repeated(b"[/URL]", 6000)),
        ("links nested, each doubling", lambda: repeated(b"[URL]", half) + repeated(b"[/URL]", half)),
        ("many links", lambda: repeated(b"[URL=x]a[/URL][URL]y[/URL]", size)),
        ("code markers then closers", lambda: repeated(b"[CODE]", half) + repeated(b"[/CODE]", half)),
        ("code full of quotes", lambda: b"[CODE]" + repeated(b"\"&<>\r\n", size) + b"[/CODE]"),
        ("journal openers, one closer", lambda: repeated(b"[J]", size) + b"[/J]"),
        ("journal openers, a line each", lambda: repeated(b"[J]a\r\n", size) + b"[/J]"),
        ("journal tags", lambda: repeated(b"[J]x[/J]", size)),
        ("link tags spanning journal tags", lambda: repeated(b"[L][J]x[/J][/L]", size)),
        ("user openers, closers on later lines", lambda: repeated(b"[L][J]\r\n", half) + repeated(b"[/J][/L]", half)),
        ("stray brackets", lambda: repeated(b"<>", size)),
        ("line breaks", lambda: repeated(b"\r\n", size)),
        ("cut markers", lambda: repeated(b"[MORE]", size)),
        ("image tags", lambda: repeated(b"[IMG]", size)),
        ("brackets", lambda: repeated(b"[", size)),
    ]


def diary(path, body):
    """One post whose body is body, its bytes as they are (no shape has a line that
    begins with a dot, which the export would double)."""
    with open(path, "wb") as out:
        out.write(b"DIARY-EXPORT 1\nPOST 2020-01-01 00:00:00\nTITLE Shape\nBODY\n")
        out.write(body)
        out.write(b"\n.\n")


def peak(command, environment, folder):
    """Runs command; its exit status and its peak resident memory in MB. Measured by
    GNU time, a small process: a child of this script would start its count at this
    script's own peak, which the bodies make large."""
    figures = os.path.join(folder, "time.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", figures] + command,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    with open(figures) as result:
        kilobytes, status = result.read().split()[-2:]
    return int(status), int(kilobytes) / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shapes", default="", help="only the shapes whose name matches")
    parser.add_argument("--megabytes", type=int, default=16)
    arguments = parser.parse_args()
    diary2html, brivet_post = setup.built_programs("diary2html", "brivet-post")
    with tempfile.TemporaryDirectory() as folder:
        environment = setup.private_environment(folder)
        password = os.path.join(folder, "password")
        with open(os.open(password, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(setup.PASSWORD)
        sandbox, address, _ = setup.start_sandbox(folder, [])
        rows = []
        try:
            for name, make in shapes(arguments.megabytes):
                if not re.search(arguments.shapes, name):
                    continue
                path = os.path.join(folder, "shape.txt")
                diary(path, make())
                size = os.path.getsize(path) / 1e6
                goal = 8 * size + 64
                # A journal of its own for each shape: every shape is one post of the same
                # date and title, which a shared journal would hold as published and leave
                # out as changed.
                journal = os.path.join(folder, "journal.sqlite")
                for leftover in (journal, journal + "-wal", journal + "-shm"):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                common = [brivet_post, "--user", setup.ACCOUNT, "--password-file", password,
                          "--retries", "0", "--journal", journal]
                figures = [
                    peak([diary2html, path], environment, folder),
                    peak(common + ["--dry-run", path], environment, folder),
                    peak(common + ["--service-address", address, "--publish-again", path],
                         environment, folder),
                ]
                rows.append((name, size, figures, goal))
                print("%-55s %6.1f MB: %s  goal %.0f MB" % (
                    name, size, ", ".join("%.0f MB (exit %d)" % (mb, code)
                                          for code, mb in figures), goal), file=sys.stderr)
        finally:
            setup.stop(sandbox)
    print("| body | MB | diary2html | brivet-post --dry-run | brivet-post | goal (8 × body "
          "+ 64 MB) | within |")
    print("|---|---|---|---|---|---|---|")
    for name, size, figures, goal in rows:
        within = all(mb <= goal for _, mb in figures)
        print("| %s | %.1f | %s | %.0f MB | %s |" % (
            name, size, " | ".join("%.0f MB, exit %d" % (mb, code) for code, mb in figures),
            goal, "yes" if within else "**no**"))


if __name__ == "__main__":
    main()
