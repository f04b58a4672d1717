"""Page zoom, as browsers offer it: Ctrl+plus (and Ctrl+equal, Ctrl+KP_Add), Ctrl+minus (and
Ctrl+KP_Subtract), Ctrl+0 and Ctrl+wheel zoom the whole page, whatever the page does with the keys
and the wheel, and the level comes back after a restart."""

import json
import os
import unittest

from harness import Session, page, run_tests, wait_until

ZOOM = os.path.join("com.velto.desktop", "zoom.json")

# Reports its layout width whenever it changes (page zoom narrows it in CSS pixels), and tries
# its hardest to keep the keys and the wheel to itself.
ZOOM_PAGE = page(
    "<p style='height: 3000px'>zoom me</p>",
    title="zoom",
    script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
let last = -1;
setInterval(() => {
  if (innerWidth === last) return;
  last = innerWidth;
  send({kind: 'size', width: String(innerWidth), ratio: String(devicePixelRatio),
        scale: String(visualViewport ? visualViewport.scale : 1)});
}, 100);
for (const type of ['keydown', 'keypress', 'keyup']) {
  addEventListener(type, (e) => { e.preventDefault(); e.stopPropagation(); }, {capture: true});
}
addEventListener('wheel', (e) => { e.preventDefault(); }, {capture: true, passive: false});
""")


def width_report(s, predicate, after=0, what="the page's width"):
    try:
        return int(s.web.wait_for_report(
            lambda r: r.get("kind") == "size" and predicate(int(r["width"])), after=after)["width"])
    except AssertionError:
        raise AssertionError("%s: %s" % (what, [r for r in s.web.reports[after:]
                                                if r.get("kind") == "size"]))


class ZoomTest(unittest.TestCase):
    def test_keys_and_wheel_zoom_a_page_that_resists_and_the_level_is_kept(self):
        with Session(self) as s:
            s.web.route("/", ZOOM_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            base = width_report(s, lambda w: w > 0)

            def zoomed_to(level, action, what):
                mark = len(s.web.reports)
                action()
                # innerWidth is the view's width in CSS pixels: at 110 % there are fewer of them.
                expected = base / level
                return width_report(s, lambda w: abs(w - expected) <= 2, mark,
                                    "%s to %d%%" % (what, round(level * 100)))

            def wheel(button):
                geo = s.geometry(wid)
                s.x(["xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
                     str(geo["y"] + geo["height"] // 2)])
                s.x(["xdotool", "keydown", "ctrl", "click", button, "keyup", "ctrl"])

            zoomed_to(1.1, lambda: s.key(wid, "ctrl+plus"), "Ctrl+plus")
            zoomed_to(1.25, lambda: s.key(wid, "ctrl+equal"), "Ctrl+equal")
            zoomed_to(1.5, lambda: s.key(wid, "ctrl+KP_Add"), "Ctrl+KP_Add")
            zoomed_to(1.75, lambda: wheel("4"), "Ctrl+wheel up")
            zoomed_to(1.5, lambda: wheel("5"), "Ctrl+wheel down")
            zoomed_to(1.25, lambda: s.key(wid, "ctrl+minus"), "Ctrl+minus")
            zoomed_to(1.1, lambda: s.key(wid, "ctrl+KP_Subtract"), "Ctrl+KP_Subtract")
            # The wheel without Ctrl scrolls, as ever.
            s.x(["xdotool", "click", "5"])

            s.close_window(wid)
            self.assertEqual(app.wait(30), 0)
            with open(os.path.join(s.env["XDG_DATA_HOME"], ZOOM)) as f:
                self.assertEqual(json.load(f)["windows"], {"main": 1.1})

            # After a restart the page opens at the level it was left at.
            mark = len(s.web.reports)
            again = s.launch()
            wid = again.wait_for_window()
            width = width_report(s, lambda w: w > 0, mark)
            self.assertLessEqual(abs(width - base / 1.1), 2, (width, base))

            zoomed_to(1.25, lambda: s.key(wid, "ctrl+plus"), "Ctrl+plus after the restart")
            zoomed_to(1.0, lambda: s.key(wid, "ctrl+0"), "Ctrl+0")
            zoomed_to(0.9, lambda: s.key(wid, "ctrl+minus"), "Ctrl+minus below 100 %")
            zoomed_to(1.0, lambda: s.key(wid, "ctrl+KP_0"), "Ctrl+KP_0")
            s.close_window(wid)
            self.assertEqual(again.wait(30), 0)

            # Back at 100 %, nothing is kept: the next start is as the first.
            mark = len(s.web.reports)
            third = s.launch()
            third.wait_for_window()
            width = width_report(s, lambda w: w > 0, mark)
            self.assertLessEqual(abs(width - base), 2, (width, base))

    def test_the_view_menu_zooms(self):
        with Session(self) as s:
            s.web.route("/", ZOOM_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            base = width_report(s, lambda w: w > 0)
            # F10 opens the first menu, three to the right is View: Reload, Force Reload, then
            # (in a section of their own) Zoom In, Zoom Out, Actual Size.
            for path, level in ((["Down", "Down"], 1.1), (["Down", "Down"], 1.25),
                                (["Down", "Down", "Down"], 1.1),
                                (["Down", "Down", "Down", "Down"], 1.0)):
                mark = len(s.web.reports)
                s.key(wid, "F10")
                s.x(["xdotool", "key", "--delay", "150", "Right", "Right", "Right", *path,
                     "Return"])
                width_report(s, lambda w: abs(w - base / level) <= 2, mark,
                             "the menu's %s to %d%%" % (path, round(level * 100)))
            self.assertIsNone(app.proc.poll())

    def test_a_corrupt_or_absurd_file_opens_at_actual_size(self):
        for text in ("{\"windows\": {\"main\": 1e300}}", "\x00\xff garbage {{{",
                     "{\"windows\": {\"main\": \"3\"}}"):
            with self.subTest(text=text), Session(self) as s:
                path = os.path.join(s.env["XDG_DATA_HOME"], ZOOM)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
                s.web.route("/", ZOOM_PAGE)
                app = s.launch()
                wid = app.wait_for_window()
                geo = s.geometry(wid)
                # At 100 % the layout width is the view's: the window's, give or take a border.
                width = width_report(s, lambda w: w > 0)
                self.assertLessEqual(abs(width - geo["width"]), 16, (width, geo))
                self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
