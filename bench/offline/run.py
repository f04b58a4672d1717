#!/usr/bin/env python3
"""Offline-card benchmark: what the client costs while its offline card sits on screen.

Starts the client in a fresh session (Xvfb, openbox, empty HOME; see tests/e2e/harness.py) with
nothing listening at the web application's origin, waits until the offline card is on screen
(its red icon in a screenshot), lets the cross-fade finish, then samples the CPU time of the
whole process tree (client, web and network processes) once a second for 30 s, like `top`.
An idle card should cost about nothing: every animation still running is drawn on the CPU here.

    python3 bench/offline/run.py --build build/bench-startup [--seconds 30]

Needs a test build (loopback origin), as bench/startup does. Loopback only.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
RED = (0xF8, 0x71, 0x71)  # the offline icon's stroke


def tree_ticks(root):
    children, ticks = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
        ticks[int(name)] = sum(int(fields[i]) for i in (11, 12, 13, 14))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += ticks.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def red_pixels(session):
    ppm = subprocess.run(["import", "-display", session.display, "-window", "root", "-depth", "8",
                          "ppm:-"], env=session.env, capture_output=True, timeout=20).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    if not m:
        return 0
    data = ppm[m.end():]
    count = 0
    for i in range(0, len(data) - 2, 3):
        if abs(data[i] - RED[0]) <= 24 and abs(data[i + 1] - RED[1]) <= 24 and \
                abs(data[i + 2] - RED[2]) <= 24:
            count += 1
    return count


class _Quiet:
    def id(self):
        return "bench.offline"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--origin", default="https://127.0.0.1:47443")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the client")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness.ARGS = types.SimpleNamespace(ca=None, origin=args.origin, binary=None,
                                         artifacts=os.path.join(build, "bench-artifacts"))
    with harness.Session(_Quiet(), standin=False) as s:
        env = dict(s.env, **dict(item.split("=", 1) for item in args.env))
        proc = subprocess.Popen([os.path.join(build, "velto-desktop")], env=env,
                                cwd=s.env["HOME"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            harness.wait_until(lambda: red_pixels(s) > 40, 120, 0.5, "the offline card")
            time.sleep(2.0)  # the 0.5 s cross-fade and whatever settles after it
            samples = []
            last_t, last_c = time.monotonic(), tree_ticks(proc.pid)
            for second in range(args.seconds):
                time.sleep(1.0)
                t, c = time.monotonic(), tree_ticks(proc.pid)
                samples.append(100.0 * (c - last_c) / CLK_TCK / (t - last_t))
                last_t, last_c = t, c
                sys.stderr.write("  %2d s: %5.1f %% CPU\n" % (second + 1, samples[-1]))
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    print("| offline card, %d s | mean | median | max |" % args.seconds)
    print("|---|---|---|---|")
    print("| CPU of the process tree (100 %% = one core) | %.1f %% | %.1f %% | %.1f %% |" %
          (statistics.mean(samples), statistics.median(samples), max(samples)))


if __name__ == "__main__":
    harness.ARGS = types.SimpleNamespace(ca=None, origin=None, binary=None, artifacts=None,
                                         source_dir=None, binary_dir=None, make_cert=None)
    harness._enter_private_namespaces()
    harness._reexec_in_session_bus()
    main()
