"""What the benchmark scripts that drive the real programs share: the built programs and
an environment of their own, so that no setting, proxy or bus of the user's reaches a run."""
import os
import subprocess
import sys
import time

ACCOUNT = "bench@brivet.example"
PASSWORD = "bench password"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROXY_VARIABLES = ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                   "NO_PROXY", "all_proxy", "ALL_PROXY")


def built_programs(*names):
    """The paths of the named programs of the build; exits when one is missing."""
    build = os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"))
    paths = [os.path.join(build, "bin", name) for name in names]
    for path in paths:
        if not os.access(path, os.X_OK):
            sys.exit("build the project first (%s is missing)" % path)
    return paths


def private_environment(folder, drop=()):
    """The offscreen platform, settings and data inside folder, no proxy, minus drop."""
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(folder, "config"),
                       XDG_DATA_HOME=os.path.join(folder, "data"),
                       XDG_RUNTIME_DIR=folder)
    for name in PROXY_VARIABLES + tuple(drop):
        environment.pop(name, None)
    return environment


def generated_diary(driver, folder, posts, environment):
    """A diary of the given number of posts, written by the test driver into folder."""
    diary = os.path.join(folder, "diary.txt")
    subprocess.run([driver, "--generate", str(posts), diary], check=True, env=environment)
    return diary


def start_sandbox(folder, arguments):
    """Starts the sandbox service on a free port of 127.0.0.1 with the bench account;
    returns the process, its address and its CA certificate (None without --tls)."""
    ready = open(os.path.join(folder, "ready-%d" % time.monotonic_ns()), "w+")
    log_path = os.path.join(folder, "sandbox.log")
    log = open(log_path, "a")
    process = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tools/brivet-sandbox/brivet_sandbox.py"),
         "--port", "0", "--db", os.path.join(folder, "entries-%d.sqlite" % time.monotonic_ns()),
         "--account", "%s:%s" % (ACCOUNT, PASSWORD)] + arguments,
        stdout=ready, stderr=log)
    address, ca = None, None
    deadline = time.monotonic() + 60
    while address is None:
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            sys.exit("the sandbox did not start; see its log:\n" + open(log_path).read())
        time.sleep(0.05)
        ready.seek(0)
        for line in ready.read().splitlines():
            if line.startswith("CA certificate: "):
                ca = line[len("CA certificate: "):]
            if line.startswith("Brivet sandbox ready: "):
                address = line[len("Brivet sandbox ready: "):]
    return process, address, ca


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
