"""The window comes back where it was: size and position survive a restart; a remembered place
that is off every monitor, a size below the minimum and a corrupt file do not hurt."""

import json
import os
import unittest

from harness import Session, run_tests, wait_until

STATE = os.path.join("com.velto.desktop", "window-state.json")


def settled(s, wid, predicate, what):
    return wait_until(lambda: (lambda g: g if g and predicate(g) else None)(s.geometry(wid)),
                      15, 0.2, what)


def write_state(s, text):
    path = os.path.join(s.env["XDG_DATA_HOME"], STATE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read_state(s):
    with open(os.path.join(s.env["XDG_DATA_HOME"], STATE)) as f:
        return json.load(f)


def centred(s, geo, width, height):
    screen_w, screen_h = s.screen_size()
    return (abs(geo["x"] - (screen_w - width) // 2) <= 8
            and abs(geo["y"] - (screen_h - height) // 2) <= 32)


class WindowStateTest(unittest.TestCase):
    def test_size_and_position_survive_a_restart(self):
        with Session(self) as s:
            app = s.launch()
            wid = app.wait_for_window()
            first = settled(s, wid, lambda g: g["width"] == 1280, "the first window")
            self.assertTrue(centred(s, first, 1280, 800), first)

            s.resize(wid, 1400, 900)
            s.x(["xdotool", "windowmove", "--sync", wid, "100", "120"])
            moved = settled(s, wid, lambda g: g["width"] == 1400 and g["x"] < 300,
                            "the move and resize")
            s.close_window(wid)
            self.assertEqual(app.wait(30), 0)

            saved = read_state(s)
            self.assertEqual((saved["windows"]["main"]["width"],
                              saved["windows"]["main"]["height"]), (1400, 900), saved)

            again = s.launch()
            wid = again.wait_for_window()
            geo = settled(s, wid, lambda g: g["width"] == 1400, "the restored window")
            self.assertEqual((geo["width"], geo["height"]), (1400, 900))
            self.assertLessEqual(abs(geo["x"] - moved["x"]), 4, (geo, moved))
            self.assertLessEqual(abs(geo["y"] - moved["y"]), 4, (geo, moved))

    def test_off_screen_and_too_small_come_back_centred_at_the_minimum(self):
        with Session(self) as s:
            write_state(s, json.dumps({"version": 1, "windows": {"main": {
                "x": 6000, "y": 4000, "width": 300, "height": 200,
                "maximized": False, "fullscreen": False}}}))
            app = s.launch()
            wid = app.wait_for_window()
            geo = settled(s, wid, lambda g: g["width"] >= 1024, "the window")
            self.assertEqual((geo["width"], geo["height"]), (1024, 640))
            self.assertTrue(centred(s, geo, 1024, 640), geo)

    def test_a_corrupt_file_gives_the_first_start_window(self):
        with Session(self) as s:
            write_state(s, '{"windows": {"main": {"width": 1500, "height": ')
            app = s.launch()
            wid = app.wait_for_window()
            geo = settled(s, wid, lambda g: g["width"] >= 1024, "the window")
            self.assertEqual((geo["width"], geo["height"]), (1280, 800))
            self.assertTrue(centred(s, geo, 1280, 800), geo)
            # Closing writes a good file over the corrupt one.
            s.close_window(wid)
            self.assertEqual(app.wait(30), 0)
            saved = read_state(s)
            self.assertEqual(saved["windows"]["main"]["width"], 1280)


if __name__ == "__main__":
    run_tests()
