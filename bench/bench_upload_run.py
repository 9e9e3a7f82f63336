#!/usr/bin/env python3
"""Upload run benchmark: the real main window (offscreen) and brivet-post publish a
generated diary on the sandbox Brivet service through KWQT0100 and wget. Prints, from one
run, each one's time per post without faults beside bare wget's time per request (the
same entry request, wget alone), the time per post of both with the publish journal in
memory instead of on disk, and a run with failures injected, every failure answered
Retry: posts published, lost and doubled.

    python3 bench/bench_upload_run.py [--posts 300] [--rounds 3] [--fail-rate 0.2]
                                      [--seed 1] [--wget-requests N] [--tls]

Needs the build (BUILD_DIR, default build/) with the tests (upload_run_driver) and
brivet-post. The timed runs take turns, round after round, and each figure is the best of
its rounds: the load of a shared machine only ever adds time. brivet-post is timed as a
whole process (start, logon and all); the window from its Send button.
Goals: time per post at most 1.3 times wget's time per request, for the window and for
brivet-post; with the journal on disk at most 1.1 times the time per post with the
journal in memory; with failures, 0 lost and 0 doubled. The window paints its list and
status outright at most every 100 ms of a run: at most 1.05 times the time per post of
the same window that never does (journal in memory for both).
"""
import argparse
import collections
import json
import os
import random
import resource
import re
import shutil
import subprocess
import sys
import tempfile
import time
import ssl
import urllib.request

from bench_setup import (ACCOUNT, PASSWORD, built_programs, generated_diary,
                         private_environment, start_sandbox, stop)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER_AGENT = "Mozilla/5.0 (Windows NT 6.1; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0"
FAILURES = ("before-store", "after-store", "drop")
ENTRY = re.compile(r"^Entry (\d+)\.")


def fetch(url, ca, data=None, headers=None):
    context = ssl.create_default_context(cafile=ca) if ca else None
    request = urllib.request.Request(url, data=data, headers=headers or {})
    with urllib.request.urlopen(request, context=context) as reply:
        return json.loads(reply.read().decode("utf-8"))


def nonce(number):
    return "%d" % (1000000000000 + number)


def bare_wget(address, ca, folder, requests):
    """Seconds per entry request made by wget alone, with the client's headers and a
    typical body; the token goes through a wgetrc file, never the command line."""
    session = fetch(address + "/v2/sessions?nonce=" + nonce(1), ca, json.dumps(
        {"data": {"type": "sessions", "attributes": {
            "password": PASSWORD, "email": ACCOUNT, "action": "login"}}},
        separators=(",", ":")).encode(), {
        "Content-Type": "application/vnd.api+json", "Origin": address,
        "User-Agent": USER_AGENT, "Referer": address})
    token = session["data"]["attributes"]["access-token"]
    profile = str(session["data"]["attributes"]["profile"])
    body = json.dumps({"data": {"type": "entries", "attributes": {
        "content": "Entry 0.<br />\n<b>bold</b> and <i>italic</i> Привет, мир!" * 4,
        "title": "A title", "state": "published", "tags": [],
        "settings": {"permissions": {"access": [], "comments": []}}},
        "relationships": {"profile": {"data": {"type": "profiles", "id": profile}}}},
        "included": [{"type": "profiles", "id": profile, "attributes": {}}]},
        ensure_ascii=False, separators=(",", ":"))
    body_file = os.path.join(folder, "body.json")
    with open(body_file, "w", encoding="utf-8") as out:
        out.write(body)
    wgetrc = os.path.join(folder, "wgetrc")
    descriptor = os.open(wgetrc, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write("tries = 1\nheader = Content-Type: application/vnd.api+json\n"
                  "header = Origin: %s\nheader = Authorization: Bearer %s\n" % (address, token))
    environment = dict(os.environ, WGETRC=wgetrc)
    command = ["wget", "-q", "-O", os.devnull, "--post-file=" + body_file,
               "--user-agent=" + USER_AGENT, "--referer=" + address + "/blog/bench/0/edit"]
    if ca:
        command.append("--ca-certificate=" + ca)
    started = time.monotonic()
    for number in range(requests):
        subprocess.run(command + [address + "/v2/entries?nonce=" + nonce(100 + number)],
                       env=environment, check=True)
    return (time.monotonic() - started) / requests


def children_cpu():
    """CPU seconds of the children waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--posts", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fail-rate", type=float, default=0.2,
                        help="share of failing requests in the run with faults (0: no such run)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--wget-requests", type=int, default=0,
                        help="bare wget requests per round (default: as many as posts)")
    parser.add_argument("--tls", action="store_true")
    arguments = parser.parse_args()
    driver, program = built_programs("upload_run_driver", "brivet-post")
    wget_requests = arguments.wget_requests or arguments.posts
    load_before = os.getloadavg()

    folder = tempfile.mkdtemp(prefix="bench-upload-run-")
    try:
        environment = private_environment(folder, drop=("BRIVET_PASSWORD",))
        diary = generated_diary(driver, folder, arguments.posts, environment)
        password_file = os.path.join(folder, "password")
        descriptor = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as out:
            out.write(PASSWORD)
        tls = ["--tls"] if arguments.tls else []
        journals = iter(range(1 << 30))

        def new_journal():
            return os.path.join(folder, "journal-%d.sqlite" % next(journals))

        # The programs keep no journal in memory: "in memory" is a journal on a memory file
        # system, whose flushes cost nothing, against one on the disk of the test folder.
        memory_folder = tempfile.mkdtemp(
            prefix="bench-upload-run-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)

        def memory_journal():
            return os.path.join(memory_folder, "journal-%d.sqlite" % next(journals))

        def window(journal, faults=None, options=()):
            """One run of the window on a fresh sandbox: (figures, entries)."""
            sandbox, address, ca = start_sandbox(
                folder, tls + (["--faults", ",".join(faults)] if faults else []))
            try:
                command = [driver, "--service-address", address, "--user", ACCOUNT,
                           "--journal", journal, *options, diary]
                if ca:
                    command[1:1] = ["--ca-certificate", ca]
                cpu = children_cpu()
                run = subprocess.run(command, input=PASSWORD + "\n", capture_output=True,
                                     text=True, env=environment)
                cpu = children_cpu() - cpu
                if run.returncode != 0:
                    sys.exit("the run failed:\n" + run.stdout + run.stderr)
                figures = dict(item.split("=") for item in run.stdout.split())
                figures["cpu"] = cpu
                return figures, fetch(address + "/v2/entries", ca)["data"]
            finally:
                stop(sandbox)

        def command_line(journal):
            """Seconds per post of brivet-post, the whole process, on a fresh sandbox, and
            its CPU seconds per post, its wget children's included."""
            sandbox, address, ca = start_sandbox(folder, tls)
            try:
                command = [program, "--service-address", address, "--user", ACCOUNT,
                           "--password-file", password_file, "--journal", journal, diary]
                if ca:
                    command[1:1] = ["--ca-certificate", ca]
                started, cpu = time.monotonic(), children_cpu()
                run = subprocess.run(command, capture_output=True, text=True, env=environment)
                seconds, cpu = time.monotonic() - started, children_cpu() - cpu
                if run.returncode != 0 or "Published %d of %d posts." % (
                        arguments.posts, arguments.posts) not in run.stdout:
                    sys.exit("brivet-post failed:\n" + run.stdout + run.stderr)
                return seconds / arguments.posts, cpu / arguments.posts
            finally:
                stop(sandbox)

        def bare(requests):
            sandbox, address, ca = start_sandbox(folder, tls)
            try:
                cpu = children_cpu()
                seconds = bare_wget(address, ca, folder, requests)
                return seconds, (children_cpu() - cpu) / requests
            finally:
                stop(sandbox)

        # The timed runs, without faults, in turn.
        # CPU seconds per post of each program with its wget children (the sandbox not
        # counted, nor the wait for it): what load on the machine changes least.
        timed, cpu = collections.defaultdict(list), collections.defaultdict(list)
        for _ in range(max(1, arguments.rounds)):
            figures, _ = window(new_journal())
            timed["window"].append(float(figures["seconds"]) / arguments.posts)
            cpu["window"].append(figures["cpu"] / arguments.posts)
            for name, journal in (("brivet-post", new_journal()),
                                  ("wget", None), ("brivet-post memory", memory_journal())):
                seconds, used = command_line(journal) if journal else bare(wget_requests)
                timed[name].append(seconds)
                cpu[name].append(used)
            figures, _ = window(memory_journal())
            timed["memory"].append(float(figures["seconds"]) / arguments.posts)
            cpu["memory"].append(figures["cpu"] / arguments.posts)
            figures, _ = window(memory_journal(), options=("--paint-interval", "-1"))
            timed["unpainted"].append(float(figures["seconds"]) / arguments.posts)
            cpu["unpainted"].append(figures["cpu"] / arguments.posts)
        best = {name: min(values) for name, values in timed.items()}
        least = {name: min(values) for name, values in cpu.items()}

        # Failures for every request the run may make (never the slow answer).
        lost = doubled = 0
        faulted = None
        if arguments.fail_rate > 0:
            chance = random.Random(arguments.seed)
            faults = ["none"] + [chance.choice(FAILURES) if chance.random() < arguments.fail_rate
                                 else "none" for _ in range(arguments.posts * 3)]
            figures, entries = window(new_journal(), faults)
            numbers = collections.Counter()
            for entry in entries:
                match = ENTRY.match(entry["content"])
                if match:
                    numbers[int(match.group(1))] += 1
            lost = arguments.posts - len(numbers)
            doubled = sum(count - 1 for count in numbers.values())
            in_order = [int(ENTRY.match(e["content"]).group(1)) for e in entries
                        if ENTRY.match(e["content"])] == sorted(numbers)
            faulted = (figures, len(numbers), in_order)
        load_after = os.getloadavg()

        wget_ms = best["wget"] * 1000
        print("load average: %.2f %.2f %.2f before, %.2f %.2f %.2f after"
              % (load_before + load_after))
        print("time per post, %d posts without faults, best of %d rounds taken in turn:"
              % (arguments.posts, len(timed["wget"])))
        for name, label in (("window", "window (Send, offscreen)"),
                            ("brivet-post", "brivet-post (whole process)")):
            print("  %-30s %6.2f ms  %.2f x wget (goal: at most 1.3)"
                  % (label, best[name] * 1000, best[name] * 1000 / wget_ms))
        print("  %-30s %6.2f ms per request (%d requests a round)"
              % ("bare wget, same entry request", wget_ms, wget_requests))
        print("  %-30s %6.2f ms  journal on disk / in memory %.3f (goal: at most 1.1)"
              % ("window, journal in memory", best["memory"] * 1000,
                 best["window"] / best["memory"]))
        print("  %-30s %6.2f ms  %.2f x wget: the rest of a post beside its journal"
              % ("brivet-post, journal in memory", best["brivet-post memory"] * 1000,
                 best["brivet-post memory"] * 1000 / wget_ms))
        print("  %-30s %6.2f ms  painting / never painting outright %.3f (goal: at most 1.05), "
              "CPU %.3f" % ("window, never painting outright", best["unpainted"] * 1000,
                            best["memory"] / best["unpainted"],
                            least["memory"] / least["unpainted"]))
        print("CPU time per post, the program and its wget children (the sandbox not counted), "
              "least of the rounds:")
        print("  window %.2f ms, brivet-post %.2f ms (journal on disk), %.2f ms (in memory); "
              "bare wget %.2f ms per request" % (least["window"] * 1000,
                                                 least["brivet-post"] * 1000,
                                                 least["brivet-post memory"] * 1000,
                                                 least["wget"] * 1000))
        print("  every round (ms): " + "; ".join(
            "%s %s" % (name, " ".join("%.2f" % (v * 1000) for v in values))
            for name, values in timed.items()))
        if faulted:
            figures, published, in_order = faulted
            print("with %.0f %% of the requests failing (answered Retry: %s): published %d  "
                  "lost %d  doubled %d  in diary order: %s"
                  % (arguments.fail_rate * 100, figures["failures"], published, lost, doubled,
                     "yes" if in_order else "no"))
        return 0 if lost == 0 and doubled == 0 else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        if "memory_folder" in locals():
            shutil.rmtree(memory_folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
