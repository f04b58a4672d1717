"""The splash page from the program's own executable: probe, navigation, offline card, Retry.

What the window shows is read from screenshots: the offline card is the only screen with the red
of its icon; the splash shows the page's own background and no red. Screenshots of the splash,
the offline card and a running retry are saved in the artifacts folder.
"""

import http.server
import os
import re
import socket
import ssl
import subprocess
import threading
import time
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until

PROBE = "/favicon-32x32.png"
# What the web application's document sees from its first script and once it is on screen (the
# frame after `load`): it is visible, at the view's size, from the start, as in one view.
SIGHT = ("const first = [document.visibilityState, innerWidth, innerHeight].join(' ');"
         "addEventListener('load', () => requestAnimationFrame(() => fetch('/report?' +"
         " new URLSearchParams({kind: 'sight', first: first, shown:"
         " [document.visibilityState, innerWidth, innerHeight].join(' ')})).catch(() => {})));")
APP_PAGE = page("<p>the web application</p>", title="app", script=SIGHT)


class Screen:
    """One screenshot of the window's client area, as RGB rows."""

    def __init__(self, session, wid, save_as=None):
        geo = session.geometry(wid)
        self.origin = (geo["x"], geo["y"])
        crop = "%dx%d+%d+%d" % (geo["width"], geo["height"], geo["x"], geo["y"])
        ppm = subprocess.run(["import", "-display", session.display, "-window", "root", "-depth", "8",
                              "-crop", crop, "ppm:-"], env=session.env, capture_output=True,
                             timeout=20, check=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        self.width, self.height = int(m.group(1)), int(m.group(2))
        self.data = ppm[m.end():]
        if save_as:
            os.makedirs(harness.ARGS.artifacts, exist_ok=True)
            subprocess.run(["convert", "ppm:-", os.path.join(harness.ARGS.artifacts, save_as)],
                           input=ppm, check=True, timeout=20)

    def pixels(self):
        d = self.data
        for i in range(0, self.width * self.height * 3, 3):
            yield (i // 3) % self.width, (i // 3) // self.width, d[i], d[i + 1], d[i + 2]

    def matching(self, colours, tolerance=14):
        return [(x, y) for x, y, r, g, b in self.pixels()
                if any(abs(r - c[0]) <= tolerance and abs(g - c[1]) <= tolerance
                       and abs(b - c[2]) <= tolerance for c in colours)]


RED = [(0xF8, 0x71, 0x71)]                     # the offline icon's stroke
TEAL = [(0x00, 0xB2, 0xA9), (0x17, 0xC2, 0xB8)]  # wordmark, button (and button when hovered)
WHITE = [(0xFF, 0xFF, 0xFF)]
BACKGROUND = [(0xEE, 0xF7, 0xF6)]              # the page's own background


def state(session, wid, save_as=None):
    screen = Screen(session, wid, save_as)
    red = len(screen.matching(RED, 24))
    if red > 40:
        return "offline"
    if len(screen.matching(BACKGROUND, 3)) > screen.width * screen.height // 2:
        return "splash"
    return "other"


def wait_for_state(session, wid, wanted, timeout):
    return wait_until(lambda: state(session, wid) == wanted, timeout, 0.25, "the " + wanted)


def retry_button(session, wid):
    """Screen position of the Retry button's centre, and its bounding box in the window."""
    screen = Screen(session, wid)
    teal = screen.matching(TEAL, 6)
    xs, ys = [p[0] for p in teal], [p[1] for p in teal]
    box = (min(xs), min(ys), max(xs), max(ys))
    centre = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
    return (screen.origin[0] + centre[0], screen.origin[1] + centre[1]), box


def label_pixels(session, wid, box):
    """White pixels of the button outside its centre, where only the label can put them."""
    screen = Screen(session, wid)
    cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    return len([(x, y) for x, y in screen.matching(WHITE, 30)
                if box[0] <= x <= box[2] and box[1] <= y <= box[3]
                and (abs(x - cx) > 16 or abs(y - cy) > 16)])


def label_hidden_during_retry(session, wid, box, clicked, span=1.4, settle=0.5):
    """Waits for the label to disappear after a click on Retry, for as long as the retry runs
    (1.5 s). The page may repaint a moment after the click, so a screenshot showing the label
    counts against it only when taken wholly between `settle` and `span` seconds after the click;
    a machine too slow to take such a screenshot cannot judge, and passes."""
    while time.monotonic() - clicked < span:
        started = time.monotonic() - clicked
        hidden = label_pixels(session, wid, box) < 10
        ended = time.monotonic() - clicked
        if hidden:
            return True
        if not hidden and started >= settle and ended < span:
            return False
    return True


def click(session, point):
    session.x(["xdotool", "mousemove", "--sync", str(point[0]), str(point[1]), "click", "1"])


def move_away(session):
    session.x(["xdotool", "mousemove", "--sync", "5", "5"])


def probes(session_web):
    return [r for r in session_web.requests if r["path"] == PROBE]


class ProbeServer:
    """An HTTPS server on the web application's port that answers the probe with a fixed status,
    type and body, and logs requests (the stand-in of the harness answers 200 only)."""

    def __init__(self, status, content_type, body):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path.split("?")[0])
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        port = harness.origin_port(harness.ARGS.origin)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ca = harness.ARGS.ca
        context.load_cert_chain(ca, os.path.join(os.path.dirname(ca), "ca.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SilentServer:
    """Accepts connections on the web application's port and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", harness.origin_port(harness.ARGS.origin)))
        self.sock.listen(16)
        self.accepted = []  # (time, connection)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append((time.monotonic(), conn))

    def stop(self):
        # Closed while its thread waits in accept(), the socket would go on listening until
        # that call returns; shut down, it wakes the thread and frees the port for the next test.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for _, conn in self.accepted:
            conn.close()


def assert_seen_as_shown(test, sight):
    visibility, width, height = sight["first"].split()
    test.assertEqual(visibility, "visible", sight)
    test.assertGreater(int(width), 0, sight)
    test.assertEqual(sight["first"], sight["shown"])


class SplashTest(unittest.TestCase):
    def test_reachable_origin_is_opened_as_soon_as_the_probe_loads(self):
        with Session(self) as s:
            s.web.route("/", APP_PAGE)
            app = s.launch()
            app.wait_for_window()
            probe = s.web.wait_for_request(PROBE)
            report = s.web.wait_for_report(lambda r: r.get("title") == "app")
            opened = s.web.wait_for_request("/")
            # Before the 6 s timer could have fired: the load itself moves the window on. (The
            # navigation starts a new web process, which takes seconds on a busy machine.)
            self.assertLess(opened["time"] - probe["time"], 5.5)
            self.assertRegex(probe["query"], r"^t=\d+$")
            self.assertLess(abs(int(probe["query"][2:]) - time.time() * 1000), 120000)
            self.assertEqual(report["href"], harness.ARGS.origin + "/")
            self.assertEqual(len(probes(s.web)), 1)
            assert_seen_as_shown(self, s.web.wait_for_report(lambda r: r.get("kind") == "sight"))

    def test_the_splash_stays_on_screen_while_the_page_is_on_its_way(self):
        released = threading.Event()

        def slow(handler):
            released.wait(30)
            return APP_PAGE

        with Session(self) as s:
            s.web.route("/", slow)
            try:
                app = s.launch()
                wid = app.wait_for_window()
                s.web.wait_for_request("/")
                wait_for_state(s, wid, "splash", 20)
            finally:
                released.set()
            s.web.wait_for_report(lambda r: r.get("title") == "app")
            wait_for_state(s, wid, "other", 20)

    def test_offline_card_when_nothing_listens(self):
        with Session(self, standin=False) as s:
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            time.sleep(1.0)  # the layers cross-fade over 0.5 s and the card slides in
            self.assertEqual(state(s, wid, save_as="splash-offline-card.png"), "offline")
            self.assertIsNone(app.proc.poll())

    def test_probe_answered_with_an_error_or_not_an_image_shows_the_card(self):
        # An image load cannot see the status: an error page carrying a valid image would load.
        cases = [
            ("HTTP 500", 500, "text/html", b"<!DOCTYPE html><p>Internal Server Error</p>"),
            ("HTML instead of an image", 200, "text/html", b"<!DOCTYPE html><p>hello</p>"),
        ]
        for name, status, content_type, body in cases:
            with self.subTest(name), Session(self, standin=False) as s:
                server = ProbeServer(status, content_type, body)
                try:
                    app = s.launch()
                    wid = app.wait_for_window()
                    wait_until(lambda: PROBE in server.requests, 20, 0.1, "the probe")
                    wait_for_state(s, wid, "offline", 60)
                    self.assertEqual(server.requests, [PROBE], "no navigation to the origin")
                finally:
                    server.stop()

    def test_silent_server_shows_the_card_after_six_seconds(self):
        with Session(self, standin=False) as s:
            server = SilentServer()
            try:
                app = s.launch()
                wid = app.wait_for_window()
                wait_until(lambda: server.accepted, 20, 0.05, "the probe's connection")
                connected = server.accepted[0][0]
                # No card before the timer has run out (screenshots are slow on a busy machine,
                # so the splash is judged by what is not there yet).
                while time.monotonic() - connected < 4.5:
                    self.assertNotEqual(state(s, wid, save_as="splash-connecting.png"), "offline")
                wait_for_state(s, wid, "offline", 60)
                elapsed = time.monotonic() - connected
                self.assertGreater(elapsed, 5.5)
                self.assertLess(elapsed, 30.0)
            finally:
                server.stop()

    def test_retry_shows_the_spinner_then_opens_the_origin_once_it_is_up(self):
        with Session(self, standin=False) as s:
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            time.sleep(1.0)
            button, box = retry_button(s, wid)
            move_away(s)
            self.assertGreater(label_pixels(s, wid, box), 100, "the label shows")

            # Still nothing listening: the retry spins, fails and brings the label back.
            click(s, button)
            clicked = time.monotonic()
            move_away(s)
            self.assertTrue(label_hidden_during_retry(s, wid, box, clicked),
                            "the label is hidden while loading")
            Screen(s, wid, save_as="splash-retrying.png")
            self.assertEqual(state(s, wid), "offline", "the card stays in view")
            wait_until(lambda: label_pixels(s, wid, box) > 100, 10, 0.2, "the label again")
            self.assertGreater(time.monotonic() - clicked, 1.5)

            # With the web application up, a retry probes after 1.5 s (once, however often the
            # button is pressed meanwhile) and opens it.
            web = StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                          os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key")).start()
            try:
                web.route("/", APP_PAGE)
                # Taken before the click: the click lands after it, so a busy machine (a
                # sanitizer build) can only make the measured wait longer, never shorter.
                clicked = time.monotonic()
                click(s, button)
                for _ in range(3):
                    time.sleep(0.2)
                    click(s, button)
                probe = web.wait_for_request(PROBE, timeout=10)
                self.assertGreaterEqual(probe["time"] - clicked, 1.45)
                web.wait_for_report(lambda r: r.get("title") == "app", timeout=30)
                self.assertEqual(len(probes(web)), 1)
            finally:
                web.stop()

    def test_a_link_opened_while_the_card_shows_loads_its_own_page_only(self):
        # The window prepares the web application's first page while the splash checks; a page
        # link from the desktop goes to its page instead, and the first page is never asked for.
        with Session(self, standin=False) as s:
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            web = StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                          os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key")).start()
            try:
                web.route("/", APP_PAGE)
                web.route("/posts/7", page("<p>a post</p>", title="post"))
                status, _, _ = s.run("--", "velto://posts/7")
                self.assertEqual(status, 0)
                report = web.wait_for_report(lambda r: r.get("title") == "post", timeout=30)
                self.assertTrue(report["href"].endswith("/posts/7"), report)
                wait_for_state(s, wid, "other", 20)
                self.assertNotIn("/", [r["path"] for r in web.requests])
                self.assertIsNone(app.proc.poll())
            finally:
                web.stop()

    def test_back_from_the_first_remote_page_returns_to_the_splash_which_probes_again(self):
        with Session(self) as s:
            s.web.route("/", APP_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "app")
            seen = len(s.web.reports)
            s.key(wid, "ctrl+bracketleft")
            second = s.web.wait_for_request(PROBE, count=2, timeout=15)
            s.web.wait_for_report(lambda r: r.get("title") == "app", after=seen, timeout=15)
            assert_seen_as_shown(self, s.web.wait_for_report(lambda r: r.get("kind") == "sight",
                                                             after=seen, timeout=15))
            first = probes(s.web)[0]
            self.assertNotEqual(first["query"], second["query"])
            self.assertIsNone(app.proc.poll())

    def test_forward_from_the_splash_after_back_returns_to_the_page_left(self):
        # The page says which document it is whenever it comes into view.
        seen_script = ("const id = String(Math.random());"
                       "document.addEventListener('visibilitychange', () => fetch('/report?' +"
                       " new URLSearchParams({kind: 'seen', id: id,"
                       " state: document.visibilityState})).catch(() => {}));"
                       "addEventListener('load', () => fetch('/report?' +"
                       " new URLSearchParams({kind: 'loaded', id: id})).catch(() => {}));")
        with Session(self) as s:
            s.web.route("/", page("<p>the web application</p>", title="app", script=seen_script))
            app = s.launch()
            wid = app.wait_for_window()
            loaded = s.web.wait_for_report(lambda r: r.get("kind") == "loaded")
            wait_for_state(s, wid, "other", 20)
            # The server goes away: Back shows the start page, whose check fails.
            s.web.stop()
            s.key(wid, "ctrl+bracketleft")
            wait_for_state(s, wid, "offline", 60)
            web = StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                          os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key")).start()
            try:
                web.route("/", page("<p>reloaded</p>", title="app"))
                # Forward goes back to the page that was left, as it was: not loaded anew.
                s.key(wid, "ctrl+bracketright")
                seen = web.wait_for_report(
                    lambda r: r.get("kind") == "seen" and r.get("state") == "visible", 30)
                self.assertEqual(seen["id"], loaded["id"])
                wait_for_state(s, wid, "other", 20)
                self.assertEqual([r["path"] for r in web.requests if r["path"] != "/report"], [])
                # And Back again leaves it for the start page once more, which checks again.
                s.key(wid, "ctrl+bracketleft")
                web.wait_for_request(PROBE, timeout=30)
                web.wait_for_report(lambda r: r.get("title") == "app", timeout=30)
                self.assertIsNone(app.proc.poll())
            finally:
                web.stop()


if __name__ == "__main__":
    run_tests()
