"""The main window: its size, minimum, centring, and the end of the program when it closes."""

import unittest

from harness import Session, run_tests, wait_until


class WindowTest(unittest.TestCase):
    def test_opens_centred_at_1280x800_and_stops_at_1024x640(self):
        with Session(self) as s:
            app = s.launch()
            wid = app.wait_for_window()
            geo = wait_until(lambda: s.geometry(wid), what="geometry")
            self.assertEqual((geo["width"], geo["height"]), (1280, 800))
            screen_w, screen_h = s.screen_size()
            # Centred: the window manager may shift it by its frame, never by more.
            self.assertLessEqual(abs(geo["x"] - (screen_w - 1280) // 2), 8, geo)
            self.assertLessEqual(abs(geo["y"] - (screen_h - 800) // 2), 32, geo)

            s.resize(wid, 800, 500)
            small = wait_until(lambda: (lambda g: g if g["width"] < 1280 else None)(
                s.geometry(wid)), 10, what="the shrink")
            self.assertEqual((small["width"], small["height"]), (1024, 640))

            # No upper bound.
            s.resize(wid, 1700, 1000)
            big = wait_until(lambda: (lambda g: g if g["width"] > 1280 else None)(
                s.geometry(wid)), 10, what="the growth")
            self.assertEqual((big["width"], big["height"]), (1700, 1000))
            self.assertIsNone(app.proc.poll())

    def test_closing_the_window_ends_the_program_with_status_0(self):
        with Session(self) as s:
            app = s.launch()
            wid = app.wait_for_window()
            s.close_window(wid)
            self.assertEqual(app.wait(30), 0)
            _, err = app.output()
            self.assertNotIn("Failed to setup app", err)


if __name__ == "__main__":
    run_tests()
