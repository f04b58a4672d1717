"""The running window as the desktop sees it: its icon, and window buttons where the desktop's
own setting puts them. Drives the real program under Xvfb with the end-to-end harness."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import Session, run_tests, wait_until  # noqa: E402


def wm_icon_sizes(session, wid):
    """The sizes of the images in the window's _NET_WM_ICON, e.g. [(32, 32)]."""
    out = session.x(["xprop", "-id", str(wid), "_NET_WM_ICON"], check=False)
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]


def title_strip(session, wid, height=46):
    """Grey levels of the window's top strip (its header bar), as rows."""
    geo = session.geometry(wid)
    crop = "%dx%d+%d+%d" % (geo["width"], height, geo["x"], geo["y"])
    pgm = subprocess.run(["import", "-display", session.display, "-window", "root", "-crop", crop,
                          "-colorspace", "gray", "-depth", "8", "pgm:-"], env=session.env,
                         capture_output=True, timeout=30, check=True).stdout
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", pgm)
    width, rows = int(m.group(1)), int(m.group(2))
    data = pgm[m.end():]
    return [data[y * width:(y + 1) * width] for y in range(rows)]


def dark_pixels(rows, first, last):
    """How many pixels of columns first..last (negative: from the right edge) are dark, as the
    glyph of a window button or the menu's text is on the light header bar."""
    count = 0
    for row in rows:
        width = len(row)
        a, b = first % width, last % width
        count += sum(1 for v in row[a:b + 1] if v < 110)
    return count


def drawn(rows):
    light = sum(1 for row in rows for v in row if v > 180)
    return light > 0.8 * sum(len(row) for row in rows) and dark_pixels(rows, 0, 200) > 20


class WindowGuiTest(unittest.TestCase):
    def test_window_class_is_the_desktop_entrys_name(self):
        # A dock matches a window to its entry by the class (StartupWMClass, or the entry's own
        # name); both must be the application id that names the entry.
        entry = os.path.join(harness.ARGS.binary_dir, "packaging", "com.velto.desktop.desktop")
        with open(entry, encoding="utf-8") as f:
            wm_class = re.search(r"^StartupWMClass=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(wm_class, "com.velto.desktop")
        with Session(self) as s:
            app = s.launch()
            wid = app.wait_for_window()
            out = wait_until(lambda: (lambda o: o if "WM_CLASS(STRING)" in o else None)(
                s.x(["xprop", "-id", str(wid), "WM_CLASS"], check=False)), what="WM_CLASS")
            self.assertEqual(re.findall(r'"([^"]*)"', out), [wm_class, wm_class])

    def test_window_carries_the_compiled_in_icon(self):
        with Session(self) as s:
            app = s.launch()
            wid = app.wait_for_window()
            sizes = wait_until(lambda: wm_icon_sizes(s, wid), what="the window's icon")
            self.assertIn((32, 32), sizes)

    def test_window_buttons_follow_the_desktops_layout(self):
        # The desktop's choice reaches GTK as gtk-decoration-layout; a settings file in the
        # session's private configuration folder stands in for it.
        for layout, close_on_right in ((":close", True), ("close:", False)):
            with self.subTest(layout=layout), Session(self) as s:
                settings = os.path.join(s.env["XDG_CONFIG_HOME"], "gtk-4.0")
                os.makedirs(settings)
                with open(os.path.join(settings, "settings.ini"), "w") as f:
                    f.write("[Settings]\ngtk-decoration-layout=%s\n" % layout)
                app = s.launch()
                wid = app.wait_for_window()
                # Drawn: a light strip (before its first frame the window is black) with the
                # menu's text at the left.
                rows = wait_until(
                    lambda: (lambda r: r if drawn(r) else None)(title_strip(s, wid)), 60, 0.5,
                    "the header bar")
                if close_on_right:
                    rows = wait_until(
                        lambda: (lambda r: r if dark_pixels(r, -48, -1) > 5 else None)(
                            title_strip(s, wid)), 60, 0.5, "the close button at the right")
                else:
                    self.assertEqual(dark_pixels(rows, -48, -1), 0,
                                     "nothing but the header bar at the right edge")


if __name__ == "__main__":
    run_tests()
