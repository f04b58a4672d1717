"""The pages' notifications reach the desktop's notification service (a real daemon, dunst, on
the test's private session bus) once the prompt is answered, and clicking one reaches the page's
`onclick`. A service that the bus starts on demand is started by the notification, and the page
hears `show` only once it has it, `close` when it closes it, and `error` when there is no service
at all. A burst of them, from the window or from a pop-up it opened, never leaves more than 32 on
the desktop, and a pop-up's texts are treated as the window's."""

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

# Every event of one notification, in the order the page hears them.
HEARING = page("<p>hearing</p>", title="hearing", script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', () => {
  send({kind: 'start'});
  addEventListener('click', () => Notification.requestPermission().then((p) => {
    send({kind: 'permission', result: p});
    if (p !== 'granted') return;
    const n = new Notification('Heard by the page', {body: 'every event', tag: 'mine'});
    for (const type of ['show', 'error', 'close']) {
      n['on' + type] = () => send({kind: type, tag: n.tag});
    }
    n.addEventListener('error', () => setTimeout(() => send({kind: 'later'}), 1500));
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
    config, log = dunst_config(s)
    dunst = subprocess.Popen(["dunst", "-config", config], env=s.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.procs.append(dunst)
    wait_until(lambda: subprocess.run(["dunstctl", "is-paused"], env=s.env,
                                      capture_output=True).returncode == 0,
               20, 0.2, "dunst on the session bus")
    return log


# A session bus of the test's own whose only service is dunst, started by the bus when something
# first calls org.freedesktop.Notifications (as dunst's own service file in
# /usr/share/dbus-1/services has it), not by the test.
ACTIVATING_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

NOTIFICATIONS_SERVICE = """[D-BUS Service]
Name=org.freedesktop.Notifications
Exec={dunst} -config {config}
"""


def dunst_config(s):
    log = os.path.join(s.tmp, "notifications.log")
    script = os.path.join(s.tmp, "record-notification")
    with open(script, "w") as f:
        f.write(RECORDER.format(log=log))
    os.chmod(script, 0o755)
    config = os.path.join(s.tmp, "dunstrc")
    with open(config, "w") as f:
        f.write(DUNSTRC.format(script=script))
    return config, log


def activating_bus(s, with_dunst=True):
    """Moves the session onto a bus of its own that starts dunst on demand (or has no service at
    all), and returns the log of what dunst showed."""
    folder = os.path.join(s.tmp, "bus")
    services = os.path.join(folder, "services")
    os.makedirs(services)
    config, log = dunst_config(s)
    if with_dunst:
        with open(os.path.join(services, "org.freedesktop.Notifications.service"), "w") as f:
            f.write(NOTIFICATIONS_SERVICE.format(dunst=shutil.which("dunst"), config=config))
    bus_config = os.path.join(folder, "session.conf")
    with open(bus_config, "w") as f:
        f.write(ACTIVATING_BUS.format(dir=folder, services=services))
    # The bus hands its own environment (the display, the fresh HOME) to what it starts.
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + bus_config,
                               "--print-address=1"], env=s.env, stdout=subprocess.PIPE, text=True)
    s.procs.append(daemon)
    address = daemon.stdout.readline().strip()
    if not address:
        raise RuntimeError("the test's session bus did not start")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = address
    return log


def dunst_running(s):
    """Whether dunst owns the name, asked without starting it."""
    done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           "string:org.freedesktop.Notifications"],
                          env=s.env, capture_output=True, text=True)
    return "boolean true" in done.stdout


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


def allow_and_click(s, app, wid):
    """Clicks the page (which asks for permission in answer) and allows notifications."""
    s.web.wait_for_report(lambda r: r.get("kind") == "start", timeout=60)
    geo = s.geometry(wid)
    s.x(["xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
         str(geo["y"] + geo["height"] // 2), "click", "1"])

    def prompt():
        out = s.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid),
                   "--name", "^Permission request$"], check=False)
        return out.split()
    dialog = wait_until(prompt, 20, 0.2, "the notification prompt")[0]
    s.key(dialog, "alt+a")
    return s.web.wait_for_report(lambda r: r.get("kind") == "permission")["result"]


class NotificationsTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("dunst"), "dunst is not installed (scripts/bootstrap)")
    def test_a_service_started_on_demand_shows_it_and_the_page_hears_show_then_close(self):
        with Session(self) as s:
            log = activating_bus(s)
            s.web.route("/", HEARING)
            app = s.launch()
            wid = app.wait_for_window()
            self.assertEqual(allow_and_click(s, app, wid), "granted")

            shown = s.web.wait_for_report(lambda r: r.get("kind") in ("show", "error"),
                                          timeout=30)
            self.assertEqual(shown["kind"], "show")
            self.assertEqual(shown["tag"], "mine")
            # `show` came after the service had it: the bus started dunst for the notification.
            self.assertTrue(dunst_running(s))
            self.assertGreaterEqual(open_on_desktop(s), 1)
            summaries = [entry[1] for entry in wait_until(lambda: recorded(log), 20, 0.2,
                                                          "dunst to record it")]
            self.assertEqual(summaries, ["Heard by the page"])

            # dunst closes it, as a user dismissing it would: the page hears `close`.
            subprocess.run(["dunstctl", "close"], env=s.env, check=True)
            s.web.wait_for_report(lambda r: r.get("kind") == "close", timeout=20)
            kinds = [r.get("kind") for r in s.web.reports if r.get("kind") in
                     ("show", "error", "close")]
            self.assertEqual(kinds, ["show", "close"])
            self.assertIsNone(app.proc.poll())

    def test_without_any_service_the_page_hears_error_and_never_show(self):
        with Session(self) as s:
            activating_bus(s, with_dunst=False)
            s.web.route("/", HEARING)
            app = s.launch()
            wid = app.wait_for_window()
            self.assertEqual(allow_and_click(s, app, wid), "granted")
            heard = s.web.wait_for_report(lambda r: r.get("kind") in ("show", "error", "close"),
                                          timeout=30)
            self.assertEqual(heard["kind"], "error")
            # Nothing else follows: neither a late `show` nor the `close` of WebKit's own copy,
            # which the program lets go at once.
            s.web.wait_for_report(lambda r: r.get("kind") == "later", timeout=20)
            kinds = [r.get("kind") for r in s.web.reports
                     if r.get("kind") in ("show", "error", "close")]
            self.assertEqual(kinds, ["error"])
            self.assertIsNone(app.proc.poll())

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
