"""The unread count on the launcher entry: navigator.setAppBadge/clearAppBadge from the
application's pages (a count, a mark without one, and none) reach the session bus as
com.canonical.Unity.LauncherEntry.Update signals, recorded here by dbus-monitor as a dock would
hear them; a frame of another origin sets nothing."""

import re
import subprocess
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until
from test_bridge import acl, free_port

APP_URI = "application://com.velto.desktop.desktop"

TOP_SCRIPT = r"""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('message', async (event) => {
  if (event.data !== 'tried') return;
  try {
    await navigator.setAppBadge();
    await navigator.clearAppBadge();
    send({phase: 'cleared'});
  }
  catch (error) { send({phase: 'cleared', error: String(error)}); }
});
addEventListener('load', async () => {
  try {
    const answer = await navigator.setAppBadge(3);
    send({phase: 'set', answer: String(answer)});
  } catch (error) {
    send({phase: 'set', error: String(error)});
  }
  const frame = document.createElement('iframe');
  frame.src = FRAME_URL;
  document.body.appendChild(frame);
});
"""

FRAME_SCRIPT = r"""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', async () => {
  const out = {defined: typeof navigator.setAppBadge};
  try { await navigator.setAppBadge(7); out.badge = 'set'; }
  catch (error) { out.badge = String(error); }
  try {
    await window.__VELTO__.core.invoke('plugin:badge|set', {count: 8});
    out.invoke = 'set';
  } catch (error) { out.invoke = String(error); }
  await send({phase: 'tried', ...out});
  parent.postMessage('tried', '*');
});
"""

SIGNAL = re.compile(r"^signal .*member=Update", re.M)
ENTRY = re.compile(r'string "([^"]*)"\s+variant\s+(\w+) (\S+)')


def updates(text):
    """Each Update signal dbus-monitor printed: (app_uri, {property: value})."""
    out = []
    for block in SIGNAL.split(text)[1:]:
        uri = re.search(r'^\s+string "([^"]*)"', block, re.M)
        props = {}
        for name, kind, value in ENTRY.findall(block):
            props[name] = int(value) if kind.startswith("int") else value == "true"
        out.append((uri.group(1) if uri else None, props))
    return out


class BadgeTest(unittest.TestCase):
    def test_the_badge_reaches_the_launcher_entry_and_a_foreign_frame_sets_none(self):
        with Session(self) as s:
            port = free_port()
            while port in (harness.origin_port(harness.ARGS.origin),
                           harness.origin_port(harness.ARGS.staging_origin or harness.ARGS.origin)):
                port = free_port()
            ca = harness.ARGS.ca
            other = StandIn(port, ca, ca.rsplit("/", 1)[0] + "/ca.key").start()
            log = open(s.tmp + "/launcher-entry.log", "w+")
            monitor = subprocess.Popen(
                ["dbus-monitor", "--session",
                 "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                env=s.env, stdout=log, stderr=subprocess.STDOUT)
            try:
                other.route("/frame", page("<p>elsewhere</p>", script=FRAME_SCRIPT))
                s.web.route("/", page("<p>inbox</p>", script=TOP_SCRIPT.replace(
                    "FRAME_URL", "'https://127.0.0.1:%d/frame'" % port)))
                # The monitor listens before the program can send anything.
                wait_until(lambda: "NameAcquired" in open(log.name).read(), 20, 0.1,
                           "dbus-monitor to listen")
                app = s.launch()
                app.wait_for_window()
                set_report = s.web.wait_for_report(lambda r: r.get("phase") == "set", 90)
                self.assertEqual(set_report.get("answer"), "undefined", set_report)
                tried = other.wait_for_report(lambda r: r.get("phase") == "tried", 60)
                for how in ("badge", "invoke"):
                    self.assertEqual(tried.get(how), acl("plugin:badge|set"), tried)
                cleared = s.web.wait_for_report(lambda r: r.get("phase") == "cleared", 60)
                self.assertNotIn("error", cleared)

                # The frame's calls were answered before the clear was asked for, so a signal of
                # theirs would come before the clear's.
                seen = wait_until(lambda: (lambda u: u if len(u) >= 3 else None)(
                    updates(open(log.name).read())), 20, 0.1, "three launcher-entry updates")
                self.assertEqual(seen, [
                    (APP_URI, {"count": 3, "count-visible": True, "urgent": False}),
                    # setAppBadge() without a count: a mark with no number.
                    (APP_URI, {"count": 0, "count-visible": False, "urgent": True}),
                    (APP_URI, {"count": 0, "count-visible": False, "urgent": False}),
                ])
                self.assertIsNone(app.proc.poll())
            finally:
                monitor.terminate()
                monitor.wait(10)
                log.close()
                other.stop()


if __name__ == "__main__":
    run_tests()
