"""Full screen asked for by a page (a video's full-screen button, element.requestFullscreen()) or
by the person (F11) fills the screen edge to edge: no frame, border or bar of the window is left
around the page, and leaving full screen gives the window back as it was."""

import unittest

from harness import Session, page, run_tests, wait_until

# A click anywhere asks for full screen on a <div> that fills the page; the page reports its
# size whenever it changes, and whether it is full screen.
FULL_SCREEN_PAGE = page(
    "<div id='stage' style='background: #000; width: 100%; height: 100%'></div>",
    title="stage",
    script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
let last = '';
setInterval(() => {
  const now = innerWidth + 'x' + innerHeight + ':' + (document.fullscreenElement ? 'full' : 'no');
  if (now === last) return;
  last = now;
  send({kind: 'size', width: String(innerWidth), height: String(innerHeight),
        full: document.fullscreenElement ? document.fullscreenElement.id : ''});
}, 100);
addEventListener('click', () => {
  document.getElementById('stage').requestFullscreen().catch(
      (e) => send({kind: 'refused', error: String(e)}));
});
addEventListener('keydown', (e) => {
  if (e.key === 'x') document.exitFullscreen();
});
""")


class FullScreenTest(unittest.TestCase):
    def test_an_element_in_full_screen_fills_the_screen_edge_to_edge(self):
        with Session(self) as s:
            s.web.route("/", FULL_SCREEN_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            first = s.web.wait_for_report(lambda r: r.get("kind") == "size", timeout=60)
            windowed = (int(first["width"]), int(first["height"]))
            screen = s.screen_size()

            mark = len(s.web.reports)
            s.x(["xdotool", "windowactivate", "--sync", wid], check=False)
            s.x(["xdotool", "mousemove", "--window", wid, "400", "400", "click", "1"])
            try:
                full = s.web.wait_for_report(
                    lambda r: r.get("kind") == "size" and r.get("full") == "stage"
                    and (int(r["width"]), int(r["height"])) == screen, after=mark)
            except AssertionError:
                raise AssertionError("full screen at %s: %s" % (screen, s.web.reports[mark:]))
            self.assertEqual((int(full["width"]), int(full["height"])), screen)

            # The page leaves full screen: the window is as it was before.
            mark = len(s.web.reports)
            s.x(["xdotool", "key", "x"])
            back = s.web.wait_for_report(
                lambda r: r.get("kind") == "size" and r.get("full") == ""
                and (int(r["width"]), int(r["height"])) == windowed, after=mark)
            self.assertEqual(back["full"], "")

            # F11 puts the whole window in full screen, the page with it.
            mark = len(s.web.reports)
            s.key(wid, "F11")
            s.web.wait_for_report(
                lambda r: r.get("kind") == "size"
                and (int(r["width"]), int(r["height"])) == screen, after=mark)
            mark = len(s.web.reports)
            s.key(wid, "F11")
            s.web.wait_for_report(
                lambda r: r.get("kind") == "size"
                and (int(r["width"]), int(r["height"])) == windowed, after=mark)
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
