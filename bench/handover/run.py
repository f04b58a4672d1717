#!/usr/bin/env python3
"""Hand-over benchmark: how long a second launch takes, from just before exec until it has
exited, while a first instance runs. Median of RUNS launches, for the program and for the
GtkApplication reference (bench/handover/gtk_reference.c, which hands over through D-Bus).

Each first instance runs in a fresh session (Xvfb, openbox, private session bus, empty HOME; see
tests/e2e/harness.py); the program's also has its stand-in web application.

    python3 bench/handover/run.py --build build/bench-handover [--runs 20]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402


def second_launches(session, binary, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        done = subprocess.run([binary], env=session.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10)
        times.append((time.perf_counter() - started) * 1000)
        if done.returncode != 0:
            raise SystemExit("%s: a second launch exited with %d" % (binary, done.returncode))
        time.sleep(0.05)
    return times


def measure(binary, runs, standin):
    test = types.SimpleNamespace(id=lambda: "handover")
    with harness.Session(test, standin=standin) as s:
        if standin:
            s.web.route("/", harness.page("<p>home</p>"))
        app = s.launch()
        app.wait_for_window()
        time.sleep(2)  # let the first instance settle
        return second_launches(s, binary, runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=20)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    cache = open(os.path.join(build, "CMakeCache.txt")).read()

    def setting(name):
        for line in cache.splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1]
        return ""

    harness.ARGS = types.SimpleNamespace(
        binary=os.path.join(build, "velto-desktop"), origin=setting("VELTO_WEB_APP_ORIGIN"),
        ca=setting("VELTO_TEST_CA_FILE"), artifacts=os.path.join(build, "bench-artifacts"))
    harness._reexec_in_session_bus()
    subprocess.run([os.path.join(HERE, "..", "..", "tests", "e2e", "make_test_cert"),
                    harness.ARGS.ca], check=False)

    program = statistics.median(measure(harness.ARGS.binary, options.runs, standin=True))
    print("| second launch, exec to exit (median of %d) | ms |" % options.runs)
    print("| --- | --- |")
    print("| velto-desktop (launcher, socket hand-over) | %.1f |" % program, flush=True)
    try:
        reference = statistics.median(measure(
            os.path.join(build, "bench", "handover", "handover_gtk_reference"), options.runs,
            standin=False))
        print("| GtkApplication reference (D-Bus hand-over) | %.1f |" % reference)
    except (subprocess.TimeoutExpired, SystemExit, AssertionError) as e:
        # Reported, not hidden: the reference needs a working session bus for its hand-over.
        print("| GtkApplication reference (D-Bus hand-over) | failed: %s |" % e)

if __name__ == "__main__":
    main()
