"""Tray icons that the web application makes, shown by a real tray host: Debian's xfce4-panel
with its notification-area plugin, which is the StatusNotifierWatcher and host on the session
bus of the test. The icon registers with the watcher and the panel draws the page's image; a
click and a menu item (sent with `gdbus` as the panel sends them, and picked in the menu the
panel itself opens on a right click) reach the page. A restarted host finds the icon again, and
the icon goes with its page. With no tray host, making an icon fails clearly.
"""

import ast
import json
import os
import re
import subprocess
import unittest

from harness import Session, page, run_tests, wait_until
from test_bridge import result_of

NO_HOST = "no system tray is available: no StatusNotifierWatcher is running on the session bus"
WATCHER = "org.kde.StatusNotifierWatcher"

TRAY_PAGE = r"""
const V = window.__VELTO__;
function report(phase, data) {
  const q = new URLSearchParams({ phase, result: JSON.stringify(data) });
  return fetch('/report?' + q.toString(), { mode: 'no-cors' }).catch(() => {});
}
addEventListener('load', async () => {
  try {
    const picked = new V.core.Channel((id) => report('picked', id));
    // A middle click takes the page elsewhere: its icon must go with it.
    const clicked = new V.core.Channel((event) => {
      report('clicked', event).then(() => {
        if (event.button === 'Middle') location.replace('/plain');
      });
    });
    // A 16x16 badge, solid red: what the panel draws can be told from its background.
    const rgba = [];
    for (let i = 0; i < 16 * 16; ++i) rgba.push(230, 20, 20, 255);
    const badge = await V.image.new({ rgba, width: 16, height: 16 });
    const [menu] = await V.menu.new({ kind: 'Menu', handler: picked, options: { items: [
      { id: 'open-inbox', text: 'Open inbox' },
      { id: 'sign-out', text: 'Sign out' },
    ] } });
    const [rid, id] = await V.tray.new({ handler: clicked, options: {
      id: 'unread', icon: badge, menu, tooltip: '3 unread posts', title: 'Inbox',
      menuOnLeftClick: false } });
    report('ready', { rid, id });
  } catch (error) {
    report('ready', { error: String(error) });
  }
});
"""

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"


def gdbus(s, *argv, check=True):
    done = subprocess.run(["gdbus", "call", "--session", *argv], env=s.env, capture_output=True,
                          text=True, timeout=20)
    if check and done.returncode != 0:
        raise AssertionError("gdbus %s: %s" % (" ".join(argv), done.stderr))
    return done.stdout.strip() if done.returncode == 0 else None


def watcher_present(s):
    out = gdbus(s, "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                "-m", "org.freedesktop.DBus.NameHasOwner", WATCHER)
    return out == "(true,)"


def registered_items(s):
    out = gdbus(s, "-d", WATCHER, "-o", "/StatusNotifierWatcher",
                "-m", "org.freedesktop.DBus.Properties.Get", WATCHER,
                "RegisteredStatusNotifierItems", check=False)
    return out or ""


class Panel:
    """xfce4-panel with only the notification area, and the settings daemon it reads."""

    def __init__(self, s):
        self.s = s
        folder = os.path.join(s.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                              "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_XML)
        # The test's bus activates nothing: the settings daemon is started by hand.
        if not getattr(s, "xfconfd", None):
            s.xfconfd = subprocess.Popen([XFCONFD], env=s.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            s.procs.append(s.xfconfd)
        self.proc = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=s.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        s.procs.append(self.proc)
        wait_until(lambda: watcher_present(s), 30, 0.2, "the panel's StatusNotifierWatcher")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        wait_until(lambda: not watcher_present(self.s), 20, 0.2, "the watcher to go")


def red_pixels(s, height=40):
    done = subprocess.run(["import", "-display", s.display, "-window", "root", "-depth", "8", "-crop",
                           "1920x%d+0+0" % height, "rgb:-"], env=s.env, capture_output=True,
                          timeout=20)
    data = done.stdout
    return sum(1 for i in range(0, len(data) - 2, 3)
               if data[i] > 200 and data[i + 1] < 60 and data[i + 2] < 60)


def red_centre(s, height=40):
    """Where the red badge is on the panel: the centre of its red pixels."""
    done = subprocess.run(["import", "-display", s.display, "-window", "root", "-depth", "8",
                           "-crop", "1920x%d+0+0" % height, "rgb:-"], env=s.env,
                          capture_output=True, timeout=20)
    data = done.stdout
    points = [(i // 3 % 1920, i // 3 // 1920) for i in range(0, len(data) - 2, 3)
              if data[i] > 200 and data[i + 1] < 60 and data[i + 2] < 60]
    if not points:
        return None
    return (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))


def menu_item_id(layout, label):
    """The dbusmenu id of the item with this label in a GetLayout answer (gdbus text)."""
    found = re.search(r"\((\d+), \{[^{}]*'label': <'%s'>" % re.escape(label), layout)
    return int(found.group(1)) if found else None


class TrayTest(unittest.TestCase):
    def reports(self, s, phase, after=0):
        return [json.loads(r["result"]) for r in s.web.reports[after:] if r.get("phase") == phase]

    def menu_shown(self, s, x, y):
        """Whether the panel's menu is drawn below the badge (light pixels over the black root)."""
        done = subprocess.run(["import", "-display", s.display, "-window", "root", "-depth", "8",
                               "-crop", "120x40+%d+%d" % (max(0, x - 10), y + 24), "rgb:-"],
                              env=s.env, capture_output=True, timeout=20)
        data = done.stdout
        return sum(1 for i in range(0, len(data) - 2, 3) if min(data[i:i + 3]) > 200) > 1000

    def test_without_a_tray_host_the_icon_is_refused(self):
        with Session(self) as s:
            s.web.route("/", page("<p>feed</p>", script=TRAY_PAGE))
            app = s.launch()
            app.wait_for_window()
            ready = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "ready", 90))
            self.assertEqual(ready, {"error": NO_HOST})
            self.assertIsNone(app.proc.poll())

    def test_icon_registers_with_the_host_and_reports_to_the_page(self):
        with Session(self) as s:
            panel = Panel(s)
            empty = red_pixels(s)
            s.web.route("/", page("<p>feed</p>", script=TRAY_PAGE))
            app = s.launch()
            wid = app.wait_for_window()
            ready = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "ready", 90))
            self.assertEqual(ready.get("id"), "unread", ready)
            # The icon's own bus name, as the watcher lists it.
            listed = wait_until(
                lambda: re.search(r"org\.kde\.StatusNotifierItem-\d+-\d+", registered_items(s)),
                30, 0.2, "the item at the watcher")
            name = listed.group(0)

            # The item says what the page gave it; the panel draws the page's red badge.
            title = gdbus(s, "-d", name, "-o", "/StatusNotifierItem", "-m",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                          "Title")
            self.assertEqual(title, "(<'Inbox'>,)")
            wait_until(lambda: red_pixels(s) >= empty + 100, 30, 0.3, "the badge in the panel")

            # A click on the icon (what the panel sends) brings the minimised window back and
            # reaches the page.
            s.x(["xdotool", "windowminimize", "--sync", str(wid)], check=False)
            wait_until(lambda: "IsViewable" not in s.x(["xwininfo", "-id", str(wid)], check=False),
                       10, 0.1, "the window to be minimised")
            seen = len(s.web.reports)
            gdbus(s, "-d", name, "-o", "/StatusNotifierItem", "-m",
                  "org.kde.StatusNotifierItem.Activate", "5", "7")
            wait_until(lambda: "IsViewable" in s.x(["xwininfo", "-id", str(wid)], check=False),
                       10, 0.1, "the window brought forward by the click")
            clicked = wait_until(lambda: self.reports(s, "clicked", seen), 30, 0.2, "the click")
            self.assertEqual(clicked[0], {"type": "Click", "id": "unread",
                                          "position": {"x": 5, "y": 7}, "button": "Left",
                                          "buttonState": "Up"})

            # The menu, as the host reads it, holds the page's two items; picking the second
            # reaches the page with its id.
            layout = gdbus(s, "-d", name, "-o", "/MenuBar", "-m", "com.canonical.dbusmenu.GetLayout",
                           "0", "int32 -1", "@as []")
            self.assertIsNotNone(menu_item_id(layout, "Open inbox"), layout)
            sign_out = menu_item_id(layout, "Sign out")
            self.assertIsNotNone(sign_out, layout)
            seen = len(s.web.reports)
            gdbus(s, "-d", name, "-o", "/MenuBar", "-m", "com.canonical.dbusmenu.Event",
                  str(sign_out), "clicked", "<0>", "0")
            picked = wait_until(lambda: self.reports(s, "picked", seen), 30, 0.2, "the item")
            self.assertEqual(picked, ["sign-out"])

            # The same through the panel itself: a right click on the badge opens the page's
            # menu, drawn by the panel; its first item picked reaches the page.
            x, y = red_centre(s)
            seen = len(s.web.reports)
            s.x(["xdotool", "mousemove", "--sync", str(x), str(y)])
            s.x(["xdotool", "click", "3"])
            wait_until(lambda: self.menu_shown(s, x, y), 20, 0.3,
                       "the panel's menu")
            s.x(["xdotool", "key", "Down", "Return"])
            picked = wait_until(lambda: self.reports(s, "picked", seen), 30, 0.2,
                                "the item picked in the panel")
            self.assertEqual(picked, ["open-inbox"])

            # A host that comes back later finds the icon again.
            panel.stop()
            Panel(s)
            wait_until(lambda: name in registered_items(s), 30, 0.2, "the item re-registered")

            # When the page goes away, so does its icon.
            s.web.route("/plain", page("<p>plain</p>"))
            gdbus(s, "-d", name, "-o", "/StatusNotifierItem", "-m",
                  "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
            wait_until(lambda: name not in registered_items(s), 30, 0.2, "the item to go")
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
