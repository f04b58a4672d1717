"""Sign-in hand-over end to end: the browser's redirect to the loopback listener and `velto://`
links given to a second launch both land the window on the web application's desktop-callback
route; other `velto://` links open pages of the web application."""

import subprocess
import unittest

from harness import Session, page, run_tests, wait_until

LISTENING = "[velto-oauth] listening on http://127.0.0.1:47821/oauth/callback\n"
SIGNED_IN_BODY = (
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Velto</title></head>'
    '<body style="font-family:system-ui;padding:2rem;text-align:center"><h1>Signed in</h1>'
    '<p>You can close this tab and return to <strong>Velto Desktop</strong>.</p>'
    '<script>window.close();</script></body></html>')
SIGNED_IN = ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Length: %d\r\nConnection: close\r\n\r\n%s"
             % (len(SIGNED_IN_BODY), SIGNED_IN_BODY)).encode()


def start_app(s):
    """Launches the program and waits until it shows the stand-in's start page."""
    s.web.route("/", page("<p>home</p>"))
    s.web.route("/auth/desktop-callback", page("<p>callback</p>"))
    s.web.route("/posts/42", page("<p>post</p>"))
    app = s.launch()
    app.wait_for_window()
    s.web.wait_for_report(lambda r: r.get("href", "").endswith("/"))
    return app


class SignInTest(unittest.TestCase):
    def test_browser_redirect_to_loopback_navigates_window_to_desktop_callback(self):
        with Session(self) as s:
            app = start_app(s)
            wait_until(lambda: LISTENING in app.output()[1], 10, 0.1, "the listening line")
            done = subprocess.run(
                ["curl", "-s", "-i", "--max-time", "10",
                 "http://127.0.0.1:47821/oauth/callback?code=abc&state=xyz"],
                capture_output=True, timeout=20)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout, SIGNED_IN)
            request = s.web.wait_for_request("/auth/desktop-callback")
            self.assertEqual(request["query"], "code=abc&state=xyz")
            # The listener logs nothing but its one line (the web process's own warnings aside).
            ours = [l for l in app.output()[1].splitlines(True) if "velto" in l]
            self.assertEqual(ours, [LISTENING])

    def test_second_launch_with_callback_link_routes_the_callback(self):
        with Session(self) as s:
            start_app(s)
            status, _, _ = s.run("--", "velto://auth/callback?code=1")
            self.assertEqual(status, 0)
            request = s.web.wait_for_request("/auth/desktop-callback")
            self.assertEqual(request["query"], "code=1")

    def test_second_launch_with_page_link_opens_it_on_the_web_application(self):
        with Session(self) as s:
            start_app(s)
            status, _, _ = s.run("--", "velto://posts/42?ref=mail#c7")
            self.assertEqual(status, 0)
            report = s.web.wait_for_report(lambda r: "/posts/42" in r.get("href", ""))
            self.assertTrue(report["href"].endswith("/posts/42?ref=mail#c7"), report)


if __name__ == "__main__":
    run_tests()
