#!/usr/bin/env python3
"""Start-up benchmark: what a user feels, beside a reference browser and a bare window.

Programs, run one after another in each round and each round starting one program later
(interleaved, so a change in the machine's load falls on all alike), each in a fresh session
(Xvfb, openbox, empty HOME and XDG folders, private session bus; see tests/e2e/harness.py):
  - velto-desktop: the client, through its splash page to the stand-in web application;
  - surf: the Debian package `surf` (a small browser on WebKitGTK), opening the stand-in web
    application directly, with strict TLS off (`-t`) so that it accepts the test certificate;
  - floor: bench/startup/floor.cpp given the web application's address: one GTK 4 window with
    one WebKitGTK 6.0 web view and nothing else, with the toolkit's default renderer;
  - floor-cairo: the same with GSK_RENDERER=cairo and WEBKIT_DISABLE_COMPOSITING_MODE=1;
  - with --unsandboxed-floor, floor-cairo-nosandbox: floor-cairo with WebKit's sandbox off, which
    is how surf runs WebKit (WebKitGTK 6.0 always sandboxes its web processes; 4.1 leaves it to
    the program): it tells how much of surf's lead is the sandbox.

Figures of one run:
  - load: from just before exec until the web application's page reports its `load` event
    (a request to /loaded that the page makes from its load handler);
  - frame: until the page reports its first frame after load (two animation frames later);
  - PSS: the proportional set size summed over the process and every descendant (web and
    network processes, sandbox helpers), 2 s after load;
  - CPU: user + system time of the process tree from exec until 2 s after load (children that
    ended and were reaped count through their parent);
  - web processes: the number of WebKit web processes alive 2 s after load.
Prints the medians as a Markdown table, ratios to surf first.

    python3 bench/startup/run.py --build build/bench-startup [--runs 10]

Prerequisites: a test build with the benchmarks (see docs/performance.md) and `surf`
(apt-get install surf). Nothing here contacts an address outside 127.0.0.1.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402

SETTLE_S = 2.0
CLK_TCK = os.sysconf("SC_CLK_TCK")

# The stand-in web application: a small page that reports its load event and its first frame.
APP_PAGE = b"""<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0"><title>Velto</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f6f8f8; color: #0a1f22; }
header { padding: 16px 24px; background: #00b2a9; color: #fff; font-weight: 600; }
main { padding: 24px; display: grid; grid-template-columns: repeat(3, 1fr); gap: 16px; }
article { background: #fff; border: 1px solid #d6e7e4; border-radius: 12px; padding: 16px; }
</style>
<script>
addEventListener("load", () => {
  fetch("/loaded").catch(() => {});
  requestAnimationFrame(() => requestAnimationFrame(() => fetch("/frame").catch(() => {})));
});
</script></head><body><header>Velto</header><main>
<article><h3>Posts</h3><p>Share what your company publishes.</p></article>
<article><h3>Team</h3><p>See who shared what, and where.</p></article>
<article><h3>Reach</h3><p>Clicks, likes and comments this week.</p></article>
</main></body></html>"""


def process_table():
    """{pid: (ppid, comm, cpu ticks of itself and its reaped children, start in seconds after
    boot)} of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        # Fields after the name: state ppid ... utime(12) stime(13) cutime(14) cstime(15).
        ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))
        table[int(name)] = (int(fields[1]), comm, ticks, int(fields[19]) / CLK_TCK)
    return table


def tree(root, table):
    children = {}
    for pid, (ppid, *_) in table.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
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


def one_run(argv, extra_env):
    """{load, frame, pss, cpu, web} of one launch (seconds, MiB, seconds, count)."""
    with harness.Session(_Quiet()) as s:
        s.web.route("/", ("text/html; charset=utf-8", APP_PAGE))
        for path in ("/loaded", "/frame"):
            s.web.route(path, ("text/plain", b""))
        # Which client connection (source port) carried each request.
        connections = []
        handler = s.web.server.RequestHandlerClass
        serve_get = handler.do_GET

        def do_get(request):
            connections.append((request.path.split("?")[0], request.client_address[1]))
            serve_get(request)
        handler.do_GET = do_get
        env = dict(s.env, **extra_env)
        start = time.monotonic()
        start_boot = time.clock_gettime(time.CLOCK_BOOTTIME)
        proc = subprocess.Popen(argv, env=env, cwd=s.env["HOME"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            loaded = s.web.wait_for_request("/loaded", timeout=120)["time"]
            frame = s.web.wait_for_request("/frame", timeout=60)["time"]
            time.sleep(max(0.0, loaded + SETTLE_S - time.monotonic()))
            table = process_table()
            pids = tree(proc.pid, table)
            seen = {}
            for r in s.web.requests:
                seen.setdefault(r["path"], r["time"] - start)
            ports = {}
            for path, port in connections:
                ports.setdefault(path, port)
            return {
                "load": loaded - start,
                "frame": frame - start,
                "pss": sum(pss_kib(pid) for pid in pids) / 1024.0,
                "cpu": sum(table[pid][2] for pid in pids) / CLK_TCK,
                "web": sum(1 for pid in pids if table[pid][1].startswith("WebKitWebProces")),
                # When each web process started, after exec: tells the page's own process from
                # a pre-started spare or one kept from an earlier page.
                # The splash's probe and the web application's page, after exec, and whether the
                # page came over the connection the probe opened.
                "probe": seen.get("/favicon-32x32.png"),
                "page": seen.get("/"),
                "same_connection": ("/favicon-32x32.png" in ports and
                                    ports["/favicon-32x32.png"] == ports.get("/")),
                "web_started": sorted(round(table[pid][3] - start_boot, 2) for pid in pids
                                      if table[pid][1].startswith("WebKitWebProces")),
            }
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


FIGURES = [
    # key, label, format, goal (ratio to surf) or None
    ("load", "exec → the web application's `load`", "%.0f ms", 1.0),
    ("frame", "first frame after load", "%.0f ms", 1.0),
    ("pss", "PSS of the process tree 2 s after load", "%.0f MiB", 0.75),
    ("cpu", "CPU of the tree, exec → 2 s after load", "%.0f ms", 1.0),
    ("web", "web processes 2 s after load", "%.0f", None),
]


def scaled(key, value):
    return value * 1000.0 if key in ("load", "frame", "cpu") else value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a test build with the benchmarks")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--origin", default="https://127.0.0.1:47443")
    parser.add_argument("--only", default="", help="comma-separated programs to run")
    parser.add_argument("--client-env", action="append", default=[],
                        help="NAME=VALUE for the client only (for experiments)")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME:VAR=VALUE[,VAR=VALUE...]: one more program, the client with "
                             "these variables, run in every round beside the others")
    parser.add_argument("--unsandboxed-floor", action="store_true",
                        help="one more program for scale: floor-cairo with WebKit's sandbox off, "
                             "as surf runs it (never an option for the client)")
    parser.add_argument("--client-wrap", default="",
                        help="a command put before the client's (e.g. an strace line), for "
                             "timelines; never for the figures")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    ca = os.path.join(os.path.dirname(build), "test-ca", "ca.pem")
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("VELTO_TEST_CA_FILE:"):
                ca = line.split("=", 1)[1].strip()
    harness.ARGS = types.SimpleNamespace(ca=ca, origin=args.origin, binary=None,
                                         artifacts=os.path.join(build, "bench-artifacts"),
                                         source_dir=None, binary_dir=None, make_cert=None)
    subprocess.run([os.path.join(HERE, "..", "..", "tests", "e2e", "make_test_cert"), ca],
                   check=True)
    app = args.origin + "/"
    floor = [os.path.join(build, "bench", "startup", "startup_floor"), ca, app]
    cairo = {"GSK_RENDERER": "cairo", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    client_env = dict(item.split("=", 1) for item in args.client_env)
    client = args.client_wrap.split() + [os.path.join(build, "velto-desktop")]
    programs = {
        "velto-desktop": (client, client_env),
        "surf": (["surf", "-t", app], {}),
        "floor": (floor, {}),
        "floor-cairo": (floor, cairo),
    }
    if args.unsandboxed_floor:
        programs["floor-cairo-nosandbox"] = (
            floor, dict(cairo, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1"))
    for variant in args.variant:
        name, _, settings = variant.partition(":")
        env = dict(client_env)
        env.update(item.split("=", 1) for item in settings.split(",") if item)
        programs[name] = (client, env)
    if not shutil.which("surf"):
        sys.exit("surf is not installed (apt-get install surf)")
    if args.only:
        wanted = args.only.split(",")
        programs = {k: v for k, v in programs.items() if k in wanted}
    samples = {name: [] for name in programs}
    order = list(programs.items())
    for i in range(args.runs):
        # Each round starts one program later: whatever the previous round leaves behind (a
        # session still ending, caches) falls on every program in turn, not always on the first.
        shift = i % len(order)
        for name, (argv, env) in order[shift:] + order[:shift]:
            r = one_run(argv, env)
            samples[name].append(r)
            sys.stderr.write("  %-13s run %2d: load %5.0f ms, frame %5.0f ms, PSS %4.0f MiB, "
                             "CPU %5.0f ms, %d web %s; probe %s, page %s%s\n" % (
                                 name, i + 1, r["load"] * 1000, r["frame"] * 1000, r["pss"],
                                 r["cpu"] * 1000, r["web"], r["web_started"],
                                 "%.0f ms" % (r["probe"] * 1000) if r["probe"] else "-",
                                 "%.0f ms" % (r["page"] * 1000) if r["page"] else "-",
                                 ", same connection" if r["same_connection"] else ""))
    med = {name: {k: statistics.median(s[k] for s in runs) for k, *_ in FIGURES}
           for name, runs in samples.items()}
    names = list(programs)
    ref = "surf" if "surf" in med else None
    head = "| figure (median of %d) |" % args.runs
    if ref and "velto-desktop" in med:
        head += " client ÷ surf | goal |"
    head += "".join(" %s |" % n for n in names)
    print(head)
    print("|---" * (head.count("|") - 1) + "|")
    for key, label, fmt, goal in FIGURES:
        row = "| %s |" % label
        if ref and "velto-desktop" in med:
            r = med["velto-desktop"][key] / med[ref][key] if med[ref][key] else float("nan")
            row += " %.2f× | %s |" % (r, ("≤ %.2f×" % goal) if goal else "1 web process")
        row += "".join(" %s |" % (fmt % scaled(key, med[n][key])) for n in names)
        print(row)
    # Every program's load beside surf's, with the client's way to it (probe, page request).
    if ref:
        print()
        print("| program | load ÷ surf | probe (median) | page request (median) |")
        print("|---|---|---|---|")
        for n in names:
            def middle(key):
                values = [r[key] for r in samples[n] if r[key] is not None]
                return "%.0f ms" % (statistics.median(values) * 1000) if values else "-"
            print("| %s | %.2f× | %s | %s |" % (n, med[n]["load"] / med[ref]["load"],
                                                 middle("probe"), middle("page")))


if __name__ == "__main__":
    # The harness consults its arguments while it enters the namespaces; main() fills them in.
    harness.ARGS = types.SimpleNamespace(ca=None, origin=None, binary=None, artifacts=None,
                                         source_dir=None, binary_dir=None, make_cert=None)
    harness._enter_private_namespaces()
    harness._reexec_in_session_bus()
    main()
