#!/usr/bin/env python3
"""Start-up benchmark: the program against the floor (bench/startup/floor.cpp).

For each of them, RUNS times, in a fresh session (Xvfb, openbox, empty HOME and XDG folders,
private session bus; see tests/e2e/harness.py):
  - start-up time: from just before exec until the stand-in web application receives the splash
    page's first request (its reachability probe), which is when the page has loaded and run;
  - memory: at that moment, the proportional set size (PSS) summed over the process and every
    descendant (WebKit's web and network processes, their sandbox helpers).
Prints the medians and their ratios as a Markdown table.

    python3 bench/startup/run.py --build build/bench-startup [--runs 10]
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


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class _Quiet:
    """Stands in for a unittest.TestCase where the harness wants one."""

    def id(self):
        return "bench.startup"


def one_run(argv):
    """(seconds to the first request, MiB of PSS at that moment) for one launch."""
    with harness.Session(_Quiet()) as s:
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=s.env, cwd=s.env["HOME"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            first = s.web.wait_for_request("/favicon-32x32.png", timeout=60)
            memory = sum(pss_kib(pid) for pid in descendants(proc.pid)) / 1024.0
            return first["time"] - start, memory
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a test build with the benchmarks")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--origin", default="https://127.0.0.1:47443")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    ca = os.path.join(os.path.dirname(build), "test-ca", "ca.pem")
    cache = os.path.join(build, "CMakeCache.txt")
    with open(cache) as f:
        for line in f:
            if line.startswith("VELTO_TEST_CA_FILE:"):
                ca = line.split("=", 1)[1].strip()
    harness.ARGS = types.SimpleNamespace(ca=ca, origin=args.origin, binary=None,
                                         artifacts=os.path.join(build, "bench-artifacts"))
    subprocess.run([os.path.join(HERE, "..", "..", "tests", "e2e", "make_test_cert"), ca],
                   check=True)
    commands = {
        "velto-desktop": [os.path.join(build, "velto-desktop")],
        "floor": [os.path.join(build, "bench", "startup", "startup_floor"), ca],
    }
    samples = {name: [] for name in commands}
    # Alternating runs, so that a change in the machine's load falls on both alike.
    for i in range(args.runs):
        for name, argv in commands.items():
            samples[name].append(one_run(argv))
            sys.stderr.write("  %s run %d: %.3f s, %.1f MiB\n" % (name, i + 1,
                                                                  *samples[name][-1]))
    program, floor = (tuple(statistics.median(x[k] for x in samples[name]) for k in (0, 1))
                      for name in ("velto-desktop", "floor"))
    print("| | start-up (median) | memory PSS (median) |")
    print("|---|---|---|")
    print("| velto-desktop | %.3f s | %.1f MiB |" % program)
    print("| floor | %.3f s | %.1f MiB |" % floor)
    print("| ratio | %.2f× (goal ≤ 1.10×) | %.2f× (goal ≤ 1.05×) |" %
          (program[0] / floor[0], program[1] / floor[1]))


if __name__ == "__main__":
    harness._enter_private_namespaces()
    harness._reexec_in_session_bus()
    main()
