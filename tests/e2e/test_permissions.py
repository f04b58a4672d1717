"""The pages' permission requests: a native prompt naming the origin, answered once with the
keyboard, and the answer given again after a restart without a prompt."""

import unittest

from harness import Session, page, run_tests, wait_until

# Asks for the location, then (on a click) for notifications, reporting each answer and, first of all, what
# `Notification.permission` says when the page starts. Without a location service on the machine
# a granted request fails with POSITION_UNAVAILABLE (2) or TIMEOUT (3); a denied one with
# PERMISSION_DENIED (1).
ASKING = page("<p>asking</p>", title="asking", script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', () => {
  send({kind: 'start', notification: Notification.permission});
  // Notifications may be asked for only in answer to the user: on a click.
  const next = () => {
    send({kind: 'ready'});
    addEventListener('click', () => Notification.requestPermission().then(
        (p) => send({kind: 'notification', result: p})), {once: true});
  };
  navigator.geolocation.getCurrentPosition(
      () => { send({kind: 'geo', result: 'granted'}); next(); },
      (e) => { send({kind: 'geo', result: e.code === 1 ? 'denied' : 'granted',
                     code: String(e.code)}); next(); },
      {timeout: 3000});
});
""")


def prompts(s, app):
    out = s.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid), "--name",
               "^Permission request$"], check=False)
    return out.split()


def click_page(s, wid):
    geo = s.geometry(wid)
    s.x(["xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
         str(geo["y"] + geo["height"] // 2), "click", "1"])


class PermissionsTest(unittest.TestCase):
    def test_an_answer_given_once_is_remembered_after_a_restart(self):
        with Session(self) as s:
            s.web.route("/", ASKING)
            app = s.launch()
            wid = app.wait_for_window()
            start = s.web.wait_for_report(lambda r: r.get("kind") == "start", timeout=60)
            self.assertEqual(start["notification"], "default")

            dialog = wait_until(lambda: prompts(s, app), 20, 0.2, "the location prompt")[0]
            title = s.x(["xdotool", "getwindowname", dialog]).strip()
            self.assertEqual(title, "Permission request")
            s.key(dialog, "alt+d")
            geo = s.web.wait_for_report(lambda r: r.get("kind") == "geo")
            self.assertEqual(geo["result"], "denied", geo)

            s.web.wait_for_report(lambda r: r.get("kind") == "ready")
            click_page(s, wid)
            dialog = wait_until(lambda: prompts(s, app), 20, 0.2, "the notification prompt")[0]
            s.key(dialog, "alt+a")
            notification = s.web.wait_for_report(lambda r: r.get("kind") == "notification")
            self.assertEqual(notification["result"], "granted")

            s.close_window(wid)
            self.assertEqual(app.wait(30), 0)

            mark = len(s.web.reports)
            again = s.launch()
            wid = again.wait_for_window()
            start = s.web.wait_for_report(lambda r: r.get("kind") == "start", after=mark,
                                          timeout=60)
            self.assertEqual(start["notification"], "granted")
            geo = s.web.wait_for_report(lambda r: r.get("kind") == "geo", after=mark)
            self.assertEqual(geo["result"], "denied", geo)
            s.web.wait_for_report(lambda r: r.get("kind") == "ready", after=mark)
            click_page(s, wid)
            notification = s.web.wait_for_report(lambda r: r.get("kind") == "notification",
                                                 after=mark)
            self.assertEqual(notification["result"], "granted")
            self.assertFalse(prompts(s, again))


if __name__ == "__main__":
    run_tests()
