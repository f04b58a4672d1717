"""The pages' notifications reach the desktop's notification service (a real daemon, dunst, on
the test's private session bus) once the prompt is answered, and clicking one reaches the page's
`onclick`."""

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

RECORDER = """#!/usr/bin/python3
import json, sys
with open({log!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

DUNSTRC = """[global]
    font = DejaVu Sans 10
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


if __name__ == "__main__":
    run_tests()
