"""Failures after start-up are recovered: a page of the application that cannot be loaded shows the
offline card, whose Retry (once the server is back) returns to that very page, not to the start,
and which retries by itself when the network comes back; a web process that dies is reloaded
once, and a second death within a minute is left to the user (a notice with Reload) instead of a
reload loop."""

import os
import shutil
import signal
import subprocess
import time
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until

DEEP = "/deep"

# The start page of the web application moves on to a deeper page; that page reloads itself once,
# a few seconds after it first loaded (the user clicking reload while the server is away).
START = "addEventListener('load', () => setTimeout(() => location.href = '/deep?x=1', 300));"
RELOADING = ("addEventListener('load', () => { if (sessionStorage.getItem('reloaded')) return;"
             " sessionStorage.setItem('reloaded', '1'); setTimeout(() => location.reload(), 4000);"
             " });")


def web_processes(root):
    """Pids of the WebKit web processes started (through any depth of children) by `root`."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(pid), name))
    found, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            todo.append(pid)
            if name.startswith("WebKitWebProces"):
                found.append(pid)
    return found


def in_own_network_namespace():
    """Whether this run has the harness's private network namespace (only there may a test
    change routes)."""
    return os.environ.get("VELTO_E2E_NS") == "ready" and shutil.which("ip") is not None


def set_default_route(present):
    """GLib's network monitor calls the network available exactly when there is a default route.
    One through loopback changes what it reports and nothing else: the namespace has no other
    interface, so no packet can go anywhere but 127.0.0.0/8."""
    subprocess.run(["ip", "route", "replace" if present else "del", "default", "dev", "lo"],
                   check=True)


def serve_again(session, routes):
    """A new stand-in at the web application's address (the old one was stopped), serving
    `routes`; it becomes the session's."""
    ca = harness.ARGS.ca
    back = StandIn(harness.origin_port(harness.ARGS.origin), ca,
                   os.path.join(os.path.dirname(ca), "ca.key")).start()
    session.web = back
    for path, route in routes.items():
        back.route(path, route)
    return back


class RecoveryTest(unittest.TestCase):
    def test_a_failed_load_shows_the_card_and_retry_returns_to_that_page(self):
        with Session(self) as s:
            routes = {"/": page("<p>start</p>", script=START),
                      DEEP: page("<p>deep</p>", script=RELOADING)}
            for path, route in routes.items():
                s.web.route(path, route)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("href", "").endswith("/deep?x=1"), 60)
            # The server goes away before the page reloads itself.
            s.web.stop()
            time.sleep(8)
            self.assertIsNone(app.proc.poll())

            # The server is back. Retry is the card's one button: Tab reaches it.
            back = serve_again(s, routes)
            time.sleep(1)
            self.assertEqual(back.requests, [], "nothing retries before the user does")
            s.key(wid, "Tab", "Return")
            back.wait_for_request("/favicon-32x32.png", 30)
            report = back.wait_for_report(lambda r: "href" in r, 60)
            self.assertEqual(report["href"], harness.ARGS.origin + "/deep?x=1")
            self.assertEqual([r["path"] for r in back.requests if r["path"] == "/"], [])

            # Back returns to the card's entry, which tells nothing of the server now: it checks
            # again and, the server being up, goes on to the page.
            seen = len(back.reports)
            s.key(wid, "ctrl+bracketleft")
            back.wait_for_request("/favicon-32x32.png", 30, count=2)
            report = back.wait_for_report(lambda r: "href" in r, 60, after=seen)
            self.assertEqual(report["href"], harness.ARGS.origin + "/deep?x=1")

    def test_the_card_retries_by_itself_when_the_network_comes_back(self):
        if not in_own_network_namespace():
            self.skipTest("changes routes: needs the private network namespace (root) and ip")
        set_default_route(True)
        self.addCleanup(lambda: subprocess.run(["ip", "route", "del", "default", "dev", "lo"],
                                               stderr=subprocess.DEVNULL))
        with Session(self) as s:
            routes = {"/": page("<p>start</p>", script=START),
                      DEEP: page("<p>deep</p>", script=RELOADING)}
            for path, route in routes.items():
                s.web.route(path, route)
            app = s.launch(extra_env={"VELTO_LOG": "debug"})
            app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("href", "").endswith("/deep?x=1"), 60)
            # The network goes away, and the server with it, before the page reloads itself.
            set_default_route(False)
            s.web.stop()
            wait_until(lambda: "load failed" in app.output()[1], 30, 0.2,
                       "the reload to fail")

            # The server is back, but the network monitor does not know yet: nothing retries.
            back = serve_again(s, routes)
            time.sleep(4)
            self.assertEqual(back.requests, [], "nothing retries before the network returns")
            self.assertIsNone(app.proc.poll())

            # The network returns: the card checks the server and goes back to the failed page.
            set_default_route(True)
            back.wait_for_request("/favicon-32x32.png", 30)
            report = back.wait_for_report(lambda r: "href" in r, 60)
            self.assertEqual(report["href"], harness.ARGS.origin + "/deep?x=1")
            self.assertEqual([r["path"] for r in back.requests if r["path"] == "/"], [])

    def test_a_dead_web_process_is_reloaded_once_then_left_to_the_user(self):
        with Session(self) as s:
            s.web.route("/", page("<p>crash me</p>"))
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: "href" in r, 60)

            def loads():
                return len([r for r in s.web.reports if "href" in r])

            def kill_web_processes():
                pids = wait_until(lambda: web_processes(app.proc.pid), 20, 0.2,
                                  "the web processes")
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass

            kill_web_processes()
            wait_until(lambda: loads() == 2, 60, 0.2, "the page to be reloaded")
            kill_web_processes()
            time.sleep(6)
            self.assertEqual(loads(), 2, "a second crash within a minute must not reload")
            self.assertIsNone(app.proc.poll())

            # The notice below the page offers "Reload", the first of its two buttons (the
            # other dismisses it); nothing of it is in the dead page, so it is found on screen.
            geo = s.geometry(wid)
            strip = 80  # taller than the notice bar, which is the window's lowest widget
            top = geo["height"] - strip
            buttons = wait_until(lambda: s.bar_buttons(wid, top, geo["height"]), 20, 0.2,
                                 "the notice's buttons")
            self.assertEqual(len(buttons), 2, buttons)
            # 20 rows above the bottom edge is inside the bar's buttons (the finder's lines are
            # at least that tall and end a padding above the edge).
            left, right = buttons[-1]
            s.x(["xdotool", "mousemove", "--window", wid, str((left + right) // 2),
                 str(geo["height"] - 20), "click", "1"])
            wait_until(lambda: loads() == 3, 60, 0.2, "Reload to load the page again")
            wait_until(lambda: s.bar_buttons(wid, top, geo["height"]) == [], 20, 0.2,
                       "the notice to go")
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
