"""The pages' notifications reach the desktop's notification service (a real daemon, dunst, on
the test's private session bus) once the prompt is answered, and clicking one reaches the page's
`onclick`. A burst of them, from the window or from a pop-up it opened, never leaves more than
32 on the desktop, and a pop-up's texts are treated as the window's."""

import json
import os
import shutil
import subprocess
import unittest

from harness import Session, page, run_tests, wait_until

NOTIFYING = page("<p>notifying</p>", title="notifying", script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
const show = () => {
  const n = new Notification('Hello from the page', {body: 'A <b>bold</b> & plain claim'});
  n.onshow = () => send({kind: 'shown'});
  n.onclick = () => send({kind: 'clicked', focused: String(document.hasFocus())});
};
addEventListener('load', () => {
  send({kind: 'start', notification: Notification.permission});
  // Notifications may be asked for only in answer to the user: on a click.
  addEventListener('click', () => Notification.requestPermission().then((p) => {
    send({kind: 'permission', result: p});
    if (p === 'granted') show();
  }), {once: true});
});
""")

# One button over the whole page; each click takes the next step, so each carries a user gesture.
BURSTING = """<!DOCTYPE html><meta charset=utf-8><title>bursting</title><body style='margin:0'>
<button id=b style='position:fixed;left:0;top:0;width:100vw;height:100vh'>next</button><script>
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
const steps = [
  () => Notification.requestPermission().then((p) => send({kind: 'permission', result: p})),
  () => {
    for (let i = 0; i < 300; i++) new Notification('main ' + i, {body: 'from the window'});
    send({kind: 'burst'});
  },
  () => send({kind: 'opened', isWindow: String(!!window.open('/popup', 'share',
                                                             'width=520,height=420'))}),
];
let step = 0;
addEventListener('load', () => {
  send({kind: 'start'});
  document.getElementById('b').addEventListener('click', () => steps[step++]());
});
</script>"""

POPUP = """<!DOCTYPE html><meta charset=utf-8><title>popup</title><body>popup<script>
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', () => {
  send({kind: 'popup', permission: Notification.permission});
  for (let i = 0; i < 40; i++) new Notification('popup ' + i, {body: 'A <b>bold</b> & plain'});
});
</script>"""

RECORDER = """#!/usr/bin/python3
import json, sys
with open({log!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# Nothing expires and nothing waits behind a display limit, so what is open stays countable; the
# body is read as markup, so a page's text must arrive escaped.
DUNSTRC = """[global]
    font = DejaVu Sans 10
    notification_limit = 0
    markup = full
[urgency_normal]
    timeout = 0
[record]
    summary = "*"
    script = {script}
"""


def start_dunst(s):
    log = os.path.join(s.tmp, "notifications.log")
    script = os.path.join(s.tmp, "record-notification")
    with open(script, "w") as f:
        f.write(RECORDER.format(log=log))
    os.chmod(script, 0o755)
    config = os.path.join(s.tmp, "dunstrc")
    with open(config, "w") as f:
        f.write(DUNSTRC.format(script=script))
    dunst = subprocess.Popen(["dunst", "-config", config], env=s.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.procs.append(dunst)
    wait_until(lambda: subprocess.run(["dunstctl", "is-paused"], env=s.env,
                                      capture_output=True).returncode == 0,
               20, 0.2, "dunst on the session bus")
    return log


def open_on_desktop(s):
    total = 0
    for which in ("displayed", "waiting"):
        out = subprocess.run(["dunstctl", "count", which], env=s.env, capture_output=True,
                             text=True, check=True).stdout
        total += int(out.strip())
    return total


def recorded(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.strip()]


class NotificationsTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("dunst"), "dunst is not installed (scripts/bootstrap)")
    def test_notification_reaches_the_desktop_and_its_click_reaches_the_page(self):
        with Session(self) as s:
            log = start_dunst(s)
            s.web.route("/", NOTIFYING)
            app = s.launch()
            wid = app.wait_for_window()
            start = s.web.wait_for_report(lambda r: r.get("kind") == "start", timeout=60)
            self.assertEqual(start["notification"], "default")
            geo = s.geometry(wid)
            s.x(["xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
                 str(geo["y"] + geo["height"] // 2), "click", "1"])
            # Nothing reaches the desktop before the user has answered.
            self.assertEqual(recorded(log), [])

            def prompt():
                out = s.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid),
                           "--name", "^Permission request$"], check=False)
                return out.split()
            dialog = wait_until(prompt, 20, 0.2, "the notification prompt")[0]
            s.key(dialog, "alt+a")
            self.assertEqual(s.web.wait_for_report(
                lambda r: r.get("kind") == "permission")["result"], "granted")

            # script appname summary body icon urgency
            shown = wait_until(lambda: recorded(log), 20, 0.2, "the daemon to get it")[0]
            self.assertEqual(shown[0], "Velto")
            self.assertEqual(shown[1], "Hello from the page")
            self.assertIn("plain claim", shown[2])

            subprocess.run(["dunstctl", "action", "0"], env=s.env, check=True)
            s.web.wait_for_report(lambda r: r.get("kind") == "clicked", timeout=20)
            self.assertIsNone(app.proc.poll())

    @unittest.skipUnless(shutil.which("dunst"), "dunst is not installed (scripts/bootstrap)")
    def test_a_burst_leaves_at_most_32_open_whichever_view_raised_it(self):
        with Session(self) as s:
            log = start_dunst(s)
            s.web.route("/", ("text/html", BURSTING.encode()))
            s.web.route("/popup", ("text/html", POPUP.encode()))
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("kind") == "start", timeout=60)
            geo = s.geometry(wid)

            def click():
                s.x(["xdotool", "mousemove", "--window", wid, str(geo["width"] // 2),
                     str(geo["height"] // 2), "click", "1"])

            click()

            def prompt():
                out = s.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid),
                           "--name", "^Permission request$"], check=False)
                return out.split()
            dialog = wait_until(prompt, 20, 0.2, "the notification prompt")[0]
            s.key(dialog, "alt+a")
            self.assertEqual(s.web.wait_for_report(
                lambda r: r.get("kind") == "permission")["result"], "granted")

            def settled(last):
                # At no moment more than 32; done when the newest has arrived and 32 are open.
                count = open_on_desktop(s)
                self.assertLessEqual(count, 32)
                titles = [entry[1] for entry in recorded(log)]
                return last in titles and count == 32

            click()
            s.web.wait_for_report(lambda r: r.get("kind") == "burst", timeout=20)
            wait_until(lambda: settled("main 299"), 60, 0.1, "the window's burst to settle")

            # A pop-up of the application: the same count and the same escaping of the body.
            click()
            opened = s.web.wait_for_report(lambda r: r.get("kind") == "opened", timeout=20)
            self.assertEqual(opened["isWindow"], "true")
            popup = s.web.wait_for_report(lambda r: r.get("kind") == "popup", timeout=30)
            self.assertEqual(popup["permission"], "granted")
            wait_until(lambda: settled("popup 39"), 60, 0.1, "the pop-up's burst to settle")
            bodies = {entry[2] for entry in recorded(log) if entry[1].startswith("popup ")}
            self.assertEqual(bodies, {"A &lt;b&gt;bold&lt;/b&gt; &amp; plain"})
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
