#!/usr/bin/env python3
"""The cost of a post, every figure in one run: runs bench_upload_run.py, bench_sendpost,
bench_converter, bench_loader and the out-of-memory checks, and prints one Markdown table
of each figure beside its anchor and its goal, with the load average before and after.

    python3 bench/bench_post_cost.py [--posts 300] [--rounds 3] [--sendpost-rounds 5]
                                     [--converter-repetitions 3] [--skip-oom]

Needs the build (BUILD_DIR, default build/) with its tests and benchmarks. On a shared
machine every timed figure is the best of its rounds: load only ever adds time.
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import tempfile

import bench_upload_run as upload_run

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "bin")


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode not in (0, 3):  # bench_sendpost ends with 3 when its goal is missed
        sys.exit("%s failed (%d):\n%s%s" % (command[0], result.returncode, result.stdout,
                                             result.stderr))
    return result.stdout


def number(pattern, text):
    match = re.search(pattern, text)
    if not match:
        sys.exit("no figure for %r in:\n%s" % (pattern, text))
    return float(match.group(1))


def google_benchmark(program, filter_, repetitions=1):
    out = run([os.path.join(BIN, program), "--benchmark_filter=" + filter_,
               "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions])
    return [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]


def out_of_memory(folder, megabytes, limit_gb):
    """Each program on a body of short lines of that many MB under an address-space limit
    of limit_gb GB: (program, exit status, last line of its error output)."""
    path = os.path.join(folder, "short-lines-%d.txt" % megabytes)
    with open(path, "wb") as out:
        out.write(b"DIARY-EXPORT 1\nPOST 2020-01-01 00:00:00\nTITLE Short lines\nBODY\n")
        out.write(b"a\r\n" * (megabytes * 1000000 // 3))
        out.write(b".\n")
    password = os.path.join(folder, "password")
    descriptor = os.open(password, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write(upload_run.PASSWORD)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_gb << 30, limit_gb << 30))

    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                       XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=folder,
                       QT_QPA_PLATFORM="offscreen")
    results = []
    # The sending program logs on before it converts: a service of its own.
    sandbox, address, _ = upload_run.start_sandbox(folder, [])
    try:
        sent = [os.path.join(BIN, "brivet-post"), "--service-address", address, "--user",
                upload_run.ACCOUNT, "--password-file", password, "--journal",
                os.path.join(folder, "journal-%d.sqlite" % limit_gb), path]
        results += programs_out_of_memory(path, sent, limit, environment)
    finally:
        upload_run.stop(sandbox)
    return results


def programs_out_of_memory(path, sent, limit, environment):
    results = []
    for name, command in (
            ("brivet-post --dry-run", [os.path.join(BIN, "brivet-post"), "--dry-run", path]),
            ("brivet-post", sent),
            ("diary2html", [os.path.join(BIN, "diary2html"), path])):
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace", preexec_fn=limit, env=environment)
        lines = [line for line in result.stderr.splitlines() if line.strip()]
        status = ("signal %d" % -result.returncode if result.returncode < 0
                  else "exit %d" % result.returncode)
        # The last two lines: the message and its reason.
        said = " / ".join(lines[-2:])
        results.append((name, status, said if result.returncode != 0 else ""))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--posts", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sendpost-rounds", type=int, default=5)
    parser.add_argument("--converter-repetitions", type=int, default=3)
    parser.add_argument("--skip-oom", action="store_true")
    arguments = parser.parse_args()
    load_before = os.getloadavg()
    rows = []

    upload = run([sys.executable, os.path.join(ROOT, "bench", "bench_upload_run.py"),
                  "--posts", str(arguments.posts), "--rounds", str(arguments.rounds)])
    window = number(r"window \(Send, offscreen\)\s+([\d.]+) ms", upload)
    cli = number(r"brivet-post \(whole process\)\s+([\d.]+) ms", upload)
    wget = number(r"bare wget, same entry request\s+([\d.]+) ms", upload)
    window_memory = number(r"window, journal in memory\s+([\d.]+) ms", upload)
    cli_memory = number(r"brivet-post, journal in memory\s+([\d.]+) ms", upload)
    cpu = re.search(r"window ([\d.]+) ms, brivet-post ([\d.]+) ms \(journal on disk\), "
                    r"([\d.]+) ms \(in memory\); bare wget ([\d.]+) ms", upload)
    faults = re.search(r"published (\d+)\s+lost (\d+)\s+doubled (\d+)", upload)
    rows.append(("a run, time per post (%d small posts, no faults, `bench_upload_run.py`)"
                 % arguments.posts,
                 "window %.1f ms, `brivet-post` %.1f ms" % (window, cli),
                 "bare wget, the same entry request, %.1f ms" % wget,
                 "%.2f, %.2f" % (window / wget, cli / wget), "≤ 1.3"))
    rows.append(("the same, publish journal in memory",
                 "window %.1f ms, `brivet-post` %.1f ms" % (window_memory, cli_memory),
                 "bare wget %.1f ms" % wget,
                 "%.2f, %.2f" % (window_memory / wget, cli_memory / wget),
                 "(the journal's share: disk / memory %.2f, goal ≤ 1.1)"
                 % (window / window_memory)))
    if cpu:
        window_cpu, cli_cpu, cli_memory_cpu, wget_cpu = (float(v) for v in cpu.groups())
        rows.append(("CPU time per post, the program with its wget (the sandbox not counted)",
                     "window %.2f ms, `brivet-post` %.2f ms; journal in memory %.2f ms"
                     % (window_cpu, cli_cpu, cli_memory_cpu), "bare wget %.2f ms" % wget_cpu,
                     "%.2f, %.2f; %.2f" % (window_cpu / wget_cpu, cli_cpu / wget_cpu,
                                           cli_memory_cpu / wget_cpu), ""))
    if faults:
        rows.append(("the run with 20 % of the requests failing, every one answered Retry",
                     "published %s, lost %s, doubled %s" % faults.groups(), "", "",
                     "0 lost, 0 doubled"))

    converter = google_benchmark("bench_converter", "BM_ConvertPostBody/10000000/0$|BM_PlainPass",
                                 arguments.converter_repetitions)
    convert = max(b["MB/s"] for b in converter if b["name"].startswith("BM_ConvertPostBody"))
    plain = max(b["MB/s"] for b in converter if b["name"].startswith("BM_PlainPass"))
    rows.append(("converter, 10 MB markup-dense body (`bench_converter`)", "%.0f MB/s" % convert,
                 "one plain pass %.0f MB/s" % plain, "%.2f" % (convert / plain), "≥ 150 MB/s"))

    sendpost = run([os.path.join(BIN, "bench_sendpost"), str(arguments.sendpost_rounds)])
    ours = number(r"SendPost median\s+([\d.]+) ms", sendpost)
    bare = number(r"bare wget median\s+([\d.]+) ms", sendpost)
    rows.append(("`SendPost`, one 5 MB post (`bench_sendpost`, median of %d)"
                 % arguments.sendpost_rounds, "%.0f ms" % ours,
                 "bare wget posting its JSON, %.0f ms" % bare, "%.2f" % (ours / bare), "≤ 1.5"))

    loader = google_benchmark("bench_loader", "BM_ShortLinesLoadAndConvert")[0]
    rows.append(("a body of many short lines (%.0f MB of \"a\" CR LF lines in one post), peak "
                 "memory of loading and converting (`bench_loader`)" % loader["file_MB"],
                 "%.0f MB = %.1f × the file" % (loader["peak_MB"], loader["peak_x_file"]), "", "",
                 "≤ 8 × the file + 64 MB = %.0f MB" % loader["goal_MB"]))

    if not arguments.skip_oom:
        with tempfile.TemporaryDirectory(prefix="bench-post-cost-") as folder:
            # The limit, and one tight enough that memory runs out.
            for limit_gb in (3, 1):
                for name, status, said in out_of_memory(folder, 122, limit_gb):
                    rows.append(("122 MB of short lines under a %d GB address-space limit: "
                                 "`%s`" % (limit_gb, name),
                                 status + (", \"%s\"" % said.replace("|", "\\|") if said else ""),
                                 "", "", "a clear message, never an abort"))

    load_after = os.getloadavg()
    print("| figure | ours | beside | ratio | goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("Load average %.2f %.2f %.2f before, %.2f %.2f %.2f after (2 cores)."
          % (load_before + load_after))
    return 0


if __name__ == "__main__":
    sys.exit(main())
