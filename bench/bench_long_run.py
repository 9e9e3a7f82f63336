#!/usr/bin/env python3
"""Long run benchmark: a run that nobody watches, against a service that limits its rate
(429 with Retry-After), expires the session once and drops a share of its connections
(before or after storing the entry). The same generated diary is published by the real
main window (offscreen, every retry box left to count down by itself on the real clock)
and by brivet-post (--retries), each on a fresh sandbox and journal. Prints, for each:
posts published once, missing and doubled, clicks needed, requests by answer, re-logons,
the shortest wait after a 429 against what the service asked, and the time taken.

    python3 bench/bench_long_run.py [--posts 500] [--rate-limit 100/10] [--drop-rate 0.1]
                                    [--expire-after 250] [--retry-wait 1] [--seed 1]
                                    [--only window|brivet-post]

Needs the build (BUILD_DIR, default build/) with the tests (upload_run_driver).
Goal: every post published exactly once, no click, in both.
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import time
import shutil
import urllib.request

from bench_setup import (ACCOUNT, PASSWORD, built_programs, generated_diary,
                         private_environment, start_sandbox, stop)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def figures(address, request_log, posts):
    with urllib.request.urlopen(address + "/v2/entries") as answer:
        entries = json.load(answer)["data"]
    # A post is known by its title and body (some generated posts have no title).
    stored = collections.Counter((entry["title"], entry["content"]) for entry in entries)
    rows = [json.loads(line) for line in open(request_log, encoding="utf-8") if line.strip()]
    answers = collections.Counter((row["path"], row["status"]) for row in rows)
    # After each 429 the next request with the same nonce: how long the client waited.
    last_429 = {}
    gaps = []
    for row in rows:
        if row["path"] != "/v2/entries":
            continue
        if row["nonce"] in last_429:
            gaps.append(row["time"] - last_429.pop(row["nonce"]))
        if row["status"] == 429:
            last_429[row["nonce"]] = row["time"]
    return {
        "published once": sum(1 for count in stored.values() if count == 1),
        "missing": posts - len(stored),
        "doubled": sum(count - 1 for count in stored.values() if count > 1),
        "entry requests": sum(count for (path, _), count in answers.items()
                              if path == "/v2/entries"),
        "429": answers[("/v2/entries", 429)],
        "401": answers[("/v2/entries", 401)],
        "dropped": answers[("/v2/entries", 0)] + answers[("/v2/sessions", 0)],
        "logons": answers[("/v2/sessions", 201)],
        "shortest wait after 429 (s)": round(min(gaps), 2) if gaps else None,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--posts", type=int, default=500)
    parser.add_argument("--rate-limit", default="100/10")
    parser.add_argument("--drop-rate", type=float, default=0.1)
    parser.add_argument("--expire-after", type=int, default=0,
                        help="default: half the posts")
    parser.add_argument("--retry-wait", type=int, default=1)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=("window", "brivet-post"))
    arguments = parser.parse_args()
    driver, brivet_post = built_programs("upload_run_driver", "brivet-post")

    folder = tempfile.mkdtemp(prefix="bench-long-run-")
    try:
        environment = private_environment(folder, drop=("DBUS_SESSION_BUS_ADDRESS",))
        diary = generated_diary(driver, folder, arguments.posts, environment)
        service = ["--rate-limit", arguments.rate_limit,
                   "--expire-after", str(arguments.expire_after or arguments.posts // 2),
                   "--fail-rate", str(arguments.drop_rate),
                   "--fail-kinds", "drop,drop-after-store", "--seed", str(arguments.seed)]

        results = {}
        for kind in ("window", "brivet-post"):
            if arguments.only and arguments.only != kind:
                continue
            request_log = os.path.join(folder, kind + "-requests.jsonl")
            sandbox, address, _ = start_sandbox(folder, service + ["--request-log", request_log])
            journal = os.path.join(folder, kind + "-journal.sqlite")
            started = time.monotonic()
            try:
                if kind == "window":
                    run = subprocess.run(
                        [driver, "--service-address", address, "--user", ACCOUNT, "--journal",
                         journal, "--no-click", "--retry-wait", str(arguments.retry_wait), diary],
                        input=PASSWORD + "\n", capture_output=True, text=True, env=environment)
                    said = dict(item.split("=", 1) for item in run.stdout.split())
                    clicks = int(said.get("failures", -1))
                    countdowns = int(said.get("countdowns", -1))
                else:
                    run = subprocess.run(
                        [brivet_post, "--service-address", address, "--user", ACCOUNT,
                         "--journal", journal, "--retries", "8",
                         "--retry-wait", str(arguments.retry_wait), diary],
                        capture_output=True, text=True,
                        env=dict(environment, BRIVET_PASSWORD=PASSWORD))
                    clicks = 0  # nobody to click
                    countdowns = run.stderr.count("Retrying in ")
                seconds = time.monotonic() - started
                result = figures(address, request_log, arguments.posts)
            finally:
                stop(sandbox)
            result.update({"exit status": run.returncode, "clicks": clicks,
                           "automatic retries": countdowns, "seconds": round(seconds, 1)})
            results[kind] = result
            if run.returncode != 0:
                sys.stderr.write("%s failed:\n%s\n%s\n" % (kind, run.stdout[-2000:],
                                                            run.stderr[-4000:]))

        keys = list(next(iter(results.values())).keys())
        print("%d posts; service: %s" % (arguments.posts, " ".join(service)))
        print("| figure | " + " | ".join(results) + " |")
        print("|---|" + "---|" * len(results))
        for key in keys:
            print("| %s | %s |" % (key, " | ".join(str(results[kind][key]) for kind in results)))
        good = all(r["published once"] == arguments.posts and r["missing"] == 0
                   and r["doubled"] == 0 and r["clicks"] == 0 and r["exit status"] == 0
                   for r in results.values())
        print("goal (every post once, no click):", "met" if good else "NOT met")
        return 0 if good else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
