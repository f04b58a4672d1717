"""Failures after start-up are recovered: a page of the application that cannot be loaded shows the
offline card, whose Retry (once the server is back) returns to that very page, not to the start;
a web process that dies is reloaded once, and a second death within a minute is left to the user
(a notice with Reload) instead of a reload loop."""

import os
import signal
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
            ca = harness.ARGS.ca
            time.sleep(8)
            self.assertIsNone(app.proc.poll())

            # The server is back. Retry is the card's one button: Tab reaches it.
            back = StandIn(harness.origin_port(harness.ARGS.origin), ca,
                           os.path.join(os.path.dirname(ca), "ca.key")).start()
            s.web = back
            for path, route in routes.items():
                back.route(path, route)
            time.sleep(1)
            self.assertEqual(back.requests, [], "nothing retries before the user does")
            s.key(wid, "Tab", "Return")
            back.wait_for_request("/favicon-32x32.png", 30)
            report = back.wait_for_report(lambda r: "href" in r, 60)
            self.assertEqual(report["href"], harness.ARGS.origin + "/deep?x=1")
            self.assertEqual([r["path"] for r in back.requests if r["path"] == "/"], [])

    def test_a_dead_web_process_is_reloaded_once_then_left_to_the_user(self):
        with Session(self) as s:
            s.web.route("/", page("<p>crash me</p>"))
            app = s.launch()
            app.wait_for_window()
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


if __name__ == "__main__":
    run_tests()
