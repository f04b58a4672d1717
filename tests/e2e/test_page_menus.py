"""Menus that the web application builds: a context menu popped up where the user right-clicks,
and a menu bar that replaces the program's own. What the user picks reaches the page that built
the menu, and nothing else; a page outside the scope can build nothing.
"""

import json
import unittest

from harness import Session, page, run_tests, wait_until
from test_bridge import PlainServer, acl, result_of

STEPS = r"""
const V = window.__VELTO__;
function report(phase, data) {
  const q = new URLSearchParams({ phase, result: JSON.stringify(data) });
  return fetch('/report?' + q.toString(), { mode: 'no-cors' }).catch(() => {});
}
"""

MENU_PAGE = STEPS + r"""
addEventListener('load', async () => {
  try {
    const picked = new V.core.Channel((id) => report('picked', id));
    const icon = await V.image.new({ rgba: [32, 128, 192, 255], width: 1, height: 1 });
    const [context] = await V.menu.new({ kind: 'Menu', handler: picked, options: { items: [
      { id: 'ctx-reply', text: 'Reply to post', accelerator: 'CmdOrCtrl+R' },
      { id: 'ctx-share', text: 'Share post', icon },
      { item: 'Separator' },
      { id: 'ctx-pin', text: 'Pinned', checked: false },
    ] } });
    document.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      V.menu.popup({ rid: context, at: { x: event.clientX, y: event.clientY } })
        .then(() => report('popped', true), (error) => report('popped', String(error)));
    });
    const [bar] = await V.menu.new({ kind: 'Menu', handler: picked, options: { items: [
      { text: 'Inbox', items: [{ id: 'bar-refresh', text: 'Refresh feed' }] },
    ] } });
    const previous = await V.menu.setAsAppMenu({ rid: bar });
    report('ready', { previous });
  } catch (error) {
    report('ready', { error: String(error) });
  }
});
"""

REFUSED_PAGE = STEPS + r"""
addEventListener('load', async () => {
  const out = {};
  for (const [name, call] of [
    ['image', () => V.image.new({ rgba: [0, 0, 0, 0], width: 1, height: 1 })],
    ['menu', () => V.menu.new({ kind: 'Menu' })],
    ['tray', () => V.tray.new({})],
  ]) {
    try { out[name] = { ok: true, value: await call() }; }
    catch (error) { out[name] = { ok: false, error: String(error) }; }
  }
  report('refused', out);
});
"""


# Builds a menu bar with an accelerator and sets it as the application's menu, then loads itself
# again, LOADS times in all: each load drops the last page's menu and sets a new one.
LOADS = 12
REBUILDING_PAGE = STEPS + r"""
addEventListener('load', async () => {
  const n = Number(sessionStorage.getItem('loads') || '0') + 1;
  sessionStorage.setItem('loads', String(n));
  try {
    const [bar] = await V.menu.new({ kind: 'Menu', options: { items: [
      { text: 'Feed', items: [{ id: 'feed-refresh-' + n, text: 'Refresh', accelerator: 'CmdOrCtrl+Shift+U' }] },
    ] } });
    await V.menu.setAsAppMenu({ rid: bar });
    await report('built', n);
  } catch (error) {
    await report('built', String(error));
  }
  if (n < %d) location.reload();
});
""" % LOADS


def crop(session, x, y, width, height):
    """The raw RGB bytes of a screen area."""
    import subprocess
    done = subprocess.run(["import", "-display", session.display, "-window", "root", "-crop",
                           "%dx%d+%d+%d" % (width, height, x, y), "rgb:-"],
                          env=session.env, capture_output=True, timeout=20)
    return done.stdout


def differs(a, b):
    """How many pixels differ between two crops of the same area."""
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3])


class PageMenusTest(unittest.TestCase):
    def picks(self, s, after):
        return [json.loads(r["result"]) for r in s.web.reports[after:] if r.get("phase") == "picked"]

    def test_context_menu_and_menu_bar_report_to_the_page(self):
        with Session(self) as s:
            s.web.route("/", page("<p style='height: 2000px'>feed</p>", script=MENU_PAGE))
            app = s.launch()
            wid = app.wait_for_window()
            ready = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "ready", 90))
            self.assertEqual(ready, {"previous": None})

            # Right-click inside the page: the page pops its menu up where the pointer is.
            geo = s.geometry(wid)
            x, y = geo["x"] + 300, geo["y"] + 300
            before = crop(s, x, y, 200, 120)
            s.x(["xdotool", "mousemove", "--sync", str(x), str(y)])
            s.x(["xdotool", "click", "3"])
            s.web.wait_for_report(lambda r: r.get("phase") == "popped", 30)
            # The screen shows it, below and to the right of the pointer.
            wait_until(lambda: differs(before, crop(s, x, y, 200, 120)) > 500, 20, 0.3,
                       "the context menu on screen")
            # The menu opens with its first item selected; Down moves to the second.
            seen = len(s.web.reports)
            s.x(["xdotool", "key", "Down", "Return"])
            picked = wait_until(lambda: self.picks(s, seen), 30, 0.2, "the picked item")
            self.assertEqual(picked, ["ctx-share"])
            wait_until(lambda: differs(before, crop(s, x, y, 200, 120)) < 50, 20, 0.3,
                       "the context menu to close")

            # The menu bar is the page's now: its first menu holds the page's item.
            seen = len(s.web.reports)
            s.key(wid, "F10")
            s.x(["xdotool", "key", "Return"])
            picked = wait_until(lambda: self.picks(s, seen), 30, 0.2, "the menu bar item")
            self.assertEqual(picked, ["bar-refresh"])
            self.assertIsNone(app.proc.poll())

    def test_a_page_that_builds_its_menu_bar_on_every_load_raises_no_critical(self):
        # A GLib critical ends the client here, so the loads would stop short.
        with Session(self) as s:
            s.web.route("/", page("<p>feed</p>", script=REBUILDING_PAGE))
            app = s.launch(extra_env={"G_DEBUG": "fatal-criticals"})
            app.wait_for_window()
            built = wait_until(
                lambda: [result_of(r) for r in s.web.reports if r.get("phase") == "built"][LOADS - 1:]
                or app.proc.poll() is not None, 120, 0.2, "every load's menu bar")
            self.assertIsNone(app.proc.poll(), "the client ended")
            self.assertEqual(built, [LOADS])

    def test_page_outside_the_scope_builds_nothing(self):
        with Session(self) as s:
            outside = PlainServer("127.0.0.2", {"/outside": page("<p>outside</p>",
                                                                 script=REFUSED_PAGE)})
            try:
                s.web.route("/", page("<p>leaving</p>", script=(
                    "addEventListener('load', () => location.replace('http://127.0.0.2:%d/outside'));"
                    % outside.port)))
                app = s.launch()
                app.wait_for_window()
                refused = result_of(outside.wait_for_report("refused", 90))
                for service in ("image", "menu", "tray"):
                    self.assertEqual(refused[service],
                                     {"ok": False, "error": acl("plugin:%s|new" % service)},
                                     service)
                self.assertIsNone(app.proc.poll())
            finally:
                outside.stop()


if __name__ == "__main__":
    run_tests()
