"""The page's own dialogs are native, titled with the application's name, and answer what the user
chose: confirm OK and Cancel, prompt's text or null. A frame of another site inside the page gets
dialogs that name its origin instead. Closing the window or Quit asks the page first, so a
beforeunload handler keeps unsaved work when the user chooses to stay."""

import os
import socket
import time
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until

ASKING = """
const say = (phase, value) =>
  fetch('/report?' + new URLSearchParams({phase, value: JSON.stringify(value)}));
addEventListener('load', () => setTimeout(async () => {
  await say('ok', confirm('Delete this post?'));
  await say('cancel', confirm('Delete this post?'));
  await say('prompt-ok', prompt('Your name?', 'Ada'));
  await say('prompt-cancel', prompt('Your name?', 'Ada'));
}, 300));
"""

# A frame of another site asks with the application's words, then for a password; when it is done
# the application's own page asks too.
FRAMED = """
addEventListener('message', async (event) => {
  if (event.data !== 'frame-done') return;
  await fetch('/report?' + new URLSearchParams({phase: 'own',
                                                value: JSON.stringify(confirm('Delete this post?'))}));
});
"""

FRAME = """
const say = (phase, value) =>
  fetch('/report?' + new URLSearchParams({phase, value: JSON.stringify(value)}));
addEventListener('load', () => setTimeout(async () => {
  await say('frame-confirm', confirm('Velto needs you to sign in again.'));
  await say('frame-prompt', prompt('Password for Velto:'));
  parent.postMessage('frame-done', '*');
}, 300));
"""

KEEPING = """
addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = ''; });
addEventListener('load', () => fetch('/report?phase=ready'));
document.addEventListener('keydown', (e) => fetch('/report?phase=key&key=' + e.key));
document.addEventListener('input', () => fetch('/report?phase=typed&active=' +
  String(!!(navigator.userActivation && navigator.userActivation.hasBeenActive))), {once: true});
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageDialogTest(unittest.TestCase):
    def dialog(self, s, app, main_wid, name="Velto"):
        """The program's visible top-level window other than its main window, named `name`."""
        seen = set()

        def find():
            out = s.x(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                      check=False)
            for wid in out.split():
                title = s.x(["xdotool", "getwindowname", wid], check=False).strip()
                if wid != main_wid:
                    seen.add(title)
                if wid != main_wid and title == name:
                    return wid
            return None
        try:
            return wait_until(find, 30, 0.2, "a dialog named " + name)
        except AssertionError:
            raise AssertionError("no dialog named %r (seen: %s)" % (name, sorted(seen)))

    def gone(self, s, wid):
        wait_until(lambda: wid not in s.x(["xdotool", "search", "--onlyvisible", "--name", "."],
                                          check=False).split(), 20, 0.2, "the dialog to close")

    def answer(self, s, app, wid, key, phase):
        shown = self.dialog(s, app, wid)
        # The page waits for the answer: nothing is reported while the dialog is up.
        time.sleep(0.5)
        self.assertFalse([r for r in s.web.reports if r.get("phase") == phase])
        s.key(shown, key)
        self.gone(s, shown)
        return s.web.wait_for_report(lambda r: r.get("phase") == phase, 30)["value"]

    def test_confirm_and_prompt_return_the_users_answer(self):
        with Session(self) as s:
            s.web.route("/", page("<p>dialogs</p>", script=ASKING))
            app = s.launch()
            wid = app.wait_for_window()
            self.assertEqual(self.answer(s, app, wid, "Return", "ok"), "true")
            self.assertEqual(self.answer(s, app, wid, "Escape", "cancel"), "false")
            self.assertEqual(self.answer(s, app, wid, "Return", "prompt-ok"), '"Ada"')
            self.assertEqual(self.answer(s, app, wid, "Escape", "prompt-cancel"), "null")
            self.assertIsNone(app.proc.poll())

    def test_a_frame_of_another_site_is_named_in_its_dialogs(self):
        with Session(self) as s:
            port = free_port()
            while port in (harness.origin_port(harness.ARGS.origin),
                           harness.origin_port(harness.ARGS.staging_origin or harness.ARGS.origin)):
                port = free_port()
            ca = harness.ARGS.ca
            other = StandIn(port, ca, os.path.join(os.path.dirname(ca), "ca.key")).start()
            try:
                other.route("/frame", page("<p>an advertisement</p>", script=FRAME))
                s.web.route("/", page("<iframe src='https://127.0.0.1:%d/frame'></iframe>" % port,
                                      script=FRAMED))
                app = s.launch()
                wid = app.wait_for_window()
                foreign = "https://127.0.0.1:%d says" % port

                shown = self.dialog(s, app, wid, foreign)
                s.key(shown, "Return")
                self.gone(s, shown)
                self.assertEqual(other.wait_for_report(
                    lambda r: r.get("phase") == "frame-confirm", 30)["value"], "true")

                shown = self.dialog(s, app, wid, foreign)
                s.x(["xdotool", "windowactivate", "--sync", shown], check=False)
                s.x(["xdotool", "type", "--delay", "50", "hunter2"])
                s.key(shown, "Return")
                self.gone(s, shown)
                self.assertEqual(other.wait_for_report(
                    lambda r: r.get("phase") == "frame-prompt", 30)["value"], '"hunter2"')

                # The application's own page, with the frame still in it, keeps its wording.
                shown = self.dialog(s, app, wid, "Velto")
                s.key(shown, "Escape")
                self.gone(s, shown)
                self.assertEqual(s.web.wait_for_report(
                    lambda r: r.get("phase") == "own", 30)["value"], "false")
                self.assertIsNone(app.proc.poll())
            finally:
                other.stop()

    def test_beforeunload_keeps_the_window_when_the_user_stays(self):
        # Whether the web view asks at all is WebKit's own decision (it wants a recent user
        # action), and on a heavily loaded machine it sometimes lets the page go unasked. That
        # run proves nothing either way; it is repeated, at most three times. What must never
        # happen is a dialog answered with Stay that still loses the window.
        for attempt in range(3):
            with self.subTest(attempt=attempt), Session(self) as s:
                if self.close_and_stay(s):
                    return
        self.fail("the web view never asked about leaving the page in three runs")

    def close_and_stay(self, s):
        """False when the page was let go without a question."""
        s.web.route("/", page("<textarea autofocus style='width:90vw;height:80vh'></textarea>",
                              script=KEEPING))
        app = s.launch()
        wid = app.wait_for_window()
        s.web.wait_for_report(lambda r: r.get("phase") == "ready", 60)
        # The page must have seen the user (WebKit asks only then): type a half-written post.
        geo = s.geometry(wid)
        s.x(["xdotool", "mousemove", "--window", wid, str(geo["width"] // 2),
             str(geo["height"] // 2), "click", "1"])
        s.key(wid, "h", "i")
        typed = s.web.wait_for_report(lambda r: r.get("phase") == "typed", 30)
        self.assertEqual(typed["active"], "true")

        # Close button: the page asks, the user stays, the window and its text stay. The web
        # view asks only right after the user's last action, as a user closing a window with a
        # half-written post does: type once more, then close.
        seen = len(s.web.reports)
        s.key(wid, "x")
        s.web.wait_for_report(lambda r: r.get("key") == "x", 30, after=seen)
        s.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        try:
            stay = self.dialog(s, app, wid)
        except AssertionError:
            if app.proc.poll() is not None:
                return False
            raise
        s.key(stay, "Escape")
        self.gone(s, stay)
        time.sleep(1.5)
        self.assertIsNone(app.proc.poll())
        self.assertIn(wid, s.x(["xdotool", "search", "--onlyvisible", "--pid",
                                str(app.proc.pid)]).split())

        # Quit from the menu asks as well; leaving ends the program normally.
        seen = len(s.web.reports)
        s.key(wid, "y")
        s.web.wait_for_report(lambda r: r.get("key") == "y", 30, after=seen)
        s.x(["xdotool", "key", "--clearmodifiers", "ctrl+q"])
        try:
            leave = self.dialog(s, app, wid)
        except AssertionError:
            if app.proc.poll() is not None:
                return False
            raise
        s.key(leave, "Return")
        self.assertEqual(app.wait(30), 0)
        return True

if __name__ == "__main__":
    run_tests()
