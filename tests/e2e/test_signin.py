"""Sign-in hand-over end to end: the browser's redirect to the loopback listener and `velto://`
links given to a second launch both land the window on the web application's desktop-callback
route; other `velto://` links open pages of the web application. A hand-over that arrives while
the window shows the start page or its offline card (or with the launch) reaches the web
application too."""

import os
import subprocess
import threading
import time
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until
# What the window shows is read from screenshots, as the splash tests read it.
from test_splash import click, move_away, retry_button, wait_for_state

LISTENING = "[velto-oauth] listening on http://127.0.0.1:47821/oauth/callback\n"
SIGNED_IN_BODY = (
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Velto</title></head>'
    '<body style="font-family:system-ui;padding:2rem;text-align:center"><h1>Signed in</h1>'
    '<p>You can close this tab and return to <strong>Velto Desktop</strong>.</p>'
    '<script>window.close();</script></body></html>')
SIGNED_IN = ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Length: %d\r\nConnection: close\r\n\r\n%s"
             % (len(SIGNED_IN_BODY), SIGNED_IN_BODY)).encode()


def sign_in_through_listener(query):
    """The browser's last step of a sign-in: its redirect to the loopback listener."""
    return subprocess.run(
        ["curl", "-s", "-i", "--max-time", "10", "http://127.0.0.1:47821/oauth/callback?" + query],
        capture_output=True, timeout=20)


def serve_web_app():
    """The web application, come up on its port while the program runs."""
    web = StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                  os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key")).start()
    web.route("/", page("<p>home</p>", title="home"))
    web.route("/auth/desktop-callback", page("<p>callback</p>", title="callback"))
    return web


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


    def test_cold_start_with_callback_link_lands_on_the_desktop_callback(self):
        # The link arrives while the window shows the start page, which has no callback route:
        # the code must reach the web application, and the start page's own way to the first
        # page must not replace it (that page may send the user off to sign in again).
        with Session(self) as s:
            s.web.route("/", page("<p>home</p>", title="home"))
            s.web.route("/auth/desktop-callback", page("<p>callback</p>", title="callback"))
            app = s.launch("--", "velto://auth/callback?code=cold&state=s1")
            app.wait_for_window()
            report = s.web.wait_for_report(lambda r: r.get("title") == "callback")
            self.assertEqual(report["href"],
                             harness.ARGS.origin + "/auth/desktop-callback?code=cold&state=s1")
            self.assertEqual(s.web.wait_for_request("/auth/desktop-callback")["query"],
                             "code=cold&state=s1")
            self.assertNotIn("/", [r["path"] for r in s.web.requests])
            self.assertIsNone(app.proc.poll())

    def test_the_start_pages_late_check_does_not_replace_the_hand_over(self):
        # The start page's check is still out when the code arrives, and answers while the
        # callback page is on its way: the window stays on its way to the callback, and the web
        # application's first page is never asked for.
        probe_released = threading.Event()
        callback_released = threading.Event()

        def slow_probe(handler):
            probe_released.wait(30)
            return ("image/png", harness.PNG_1X1)

        def slow_callback(handler):
            callback_released.wait(30)
            return page("<p>callback</p>", title="callback")

        with Session(self) as s:
            s.web.route("/", page("<p>home</p>", title="home"))
            s.web.route("/favicon-32x32.png", slow_probe)
            s.web.route("/auth/desktop-callback", slow_callback)
            try:
                app = s.launch()
                app.wait_for_window()
                s.web.wait_for_request("/favicon-32x32.png")
                wait_until(lambda: LISTENING in app.output()[1], 10, 0.1, "the listening line")
                done = sign_in_through_listener("code=late")
                self.assertEqual(done.stdout, SIGNED_IN)
                s.web.wait_for_request("/auth/desktop-callback")
                probe_released.set()
                # Were the start page to follow its check, its page would be asked for now.
                try:
                    s.web.wait_for_request("/", timeout=5)
                except AssertionError:
                    pass
                self.assertNotIn("/", [r["path"] for r in s.web.requests])
            finally:
                probe_released.set()
                callback_released.set()
            report = s.web.wait_for_report(lambda r: r.get("title") in ("callback", "home"))
            self.assertEqual(report["href"],
                             harness.ARGS.origin + "/auth/desktop-callback?code=late")
            self.assertNotIn("/", [r["path"] for r in s.web.requests])

    def test_callback_through_the_listener_while_the_offline_card_shows(self):
        # The browser is told "Signed in" at once; the window tries the web application, finds it
        # still away and shows the card again, whose Retry then hands the code over.
        with Session(self, standin=False) as s:
            app = s.launch(extra_env={"VELTO_LOG": "debug"})
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            wait_until(lambda: LISTENING in app.output()[1], 10, 0.1, "the listening line")
            failures = app.output()[1].count("load failed")
            done = sign_in_through_listener("code=card&state=s2")
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout, SIGNED_IN)
            wait_until(lambda: app.output()[1].count("load failed") > failures, 30, 0.1,
                       "the hand-over to find the web application away")
            wait_for_state(s, wid, "offline", 60)
            time.sleep(1.0)  # the card slides in
            button, _ = retry_button(s, wid)
            move_away(s)

            web = serve_web_app()
            try:
                click(s, button)
                report = web.wait_for_report(lambda r: r.get("title") in ("callback", "home"),
                                             timeout=30)
                self.assertEqual(report["href"],
                                 harness.ARGS.origin + "/auth/desktop-callback?code=card&state=s2")
                self.assertNotIn("/", [r["path"] for r in web.requests])
            finally:
                web.stop()

    def test_callback_through_the_listener_while_the_card_shows_and_the_web_app_is_back(self):
        # The card has not noticed yet; the hand-over goes straight to the web application.
        with Session(self, standin=False) as s:
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            wait_until(lambda: LISTENING in app.output()[1], 10, 0.1, "the listening line")
            web = serve_web_app()
            try:
                done = sign_in_through_listener("code=up")
                self.assertEqual(done.stdout, SIGNED_IN)
                report = web.wait_for_report(lambda r: r.get("title") in ("callback", "home"),
                                             timeout=30)
                self.assertEqual(report["href"],
                                 harness.ARGS.origin + "/auth/desktop-callback?code=up")
                wait_for_state(s, wid, "other", 20)
                self.assertNotIn("/", [r["path"] for r in web.requests])
            finally:
                web.stop()


if __name__ == "__main__":
    run_tests()
