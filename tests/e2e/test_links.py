"""Links and where they lead, in a window without an address bar: hovering a link shows its
target in a status bubble at the window's lower left; a redirect away from the application shows
the leave-application bar naming the foreign host, as a link there does; the context menu opens
nothing in a bare new window: a link goes to the default browser ("Open in Browser"), an image
of the application is shown in the window ("Open Image")."""

import http.server
import re
import subprocess
import threading
import time
import unittest
import urllib.parse

import harness
from harness import Session, run_tests, wait_until
from test_new_windows import RecordingHandlers

# A link whose text says nothing of its target; the target is outside the access scope and
# never followed.
HIDDEN_TARGET = "https://127.0.0.2:9/elsewhere?x=1"
# A link in the window's lower-left corner, where the bubble would cover it.
LOW_TARGET = "https://127.0.0.2:9/low"

# A page that reports its height at load and whenever the view resizes.
PORTAL = """<!DOCTYPE html><title>Portal</title><body>Sign in to the hotel Wi-Fi<script>
const say = (phase) => fetch('/report?' + new URLSearchParams({phase, href: location.href,
  height: innerHeight}));
addEventListener('load', () => say('loaded'));
addEventListener('resize', () => say('resized'));
</script>"""


class Portal:
    """A captive portal's login page: plain HTTP (as such portals often are) on an ephemeral
    loopback port, reached as localhost, which is not the application's host."""

    def __init__(self):
        self.reports = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                body = PORTAL.encode()
                if parsed.path == "/report":
                    outer.reports.append(dict(urllib.parse.parse_qsl(parsed.query)))
                    body = b""
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for_report(self, phase):
        return wait_until(lambda: next((r for r in self.reports if r["phase"] == phase), None),
                          30, 0.1, "the portal's %s report" % phase)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def corner(session, wid, width=320, height=28, right=False):
    """The pixels of the window's lower-left (or lower-right) corner."""
    geo = session.geometry(wid)
    left = geo["x"] + (geo["width"] - width if right else 0)
    shot = subprocess.run(
        ["import", "-display", session.display, "-window", "root", "-crop",
         "%dx%d+%d+%d" % (width, height, left, geo["y"] + geo["height"] - height),
         "-depth", "8", "ppm:-"], env=session.env, capture_output=True, timeout=20).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot)
    return shot[m.end():] if m else b""


class LinksTest(unittest.TestCase):
    def test_hovering_a_link_shows_where_it_leads(self):
        body = ("<a href='%s' style='position:fixed;left:40%%;top:40%%;width:20%%;height:20%%'>"
                "Read more</a><a href='%s' style='position:fixed;left:0;bottom:0;width:200px;"
                "height:24px'>low</a>" % (HIDDEN_TARGET, LOW_TARGET))
        with Session(self) as s:
            s.web.route("/", harness.page(body))
            app = s.launch(extra_env={"VELTO_LOG": "debug"})
            wid = app.wait_for_window()
            s.web.wait_for_report()
            geo = s.geometry(wid)
            # Off the link, the page's corner is settled: the same in two shots in a row.
            s.x(["xdotool", "mousemove", "--window", wid, "10", str(geo["height"] // 3)])
            previous = [None]

            def settled():
                shot = corner(s, wid)
                same, previous[0] = shot == previous[0], shot
                return same and shot

            plain = wait_until(settled, 20, 0.3, "the page to settle")
            shown = "link target shown: " + HIDDEN_TARGET
            for _ in range(2):  # shown, hidden, and shown again for the same link
                seen = app.output()[1].count(shown)
                s.x(["xdotool", "mousemove", "--window", wid, str(geo["width"] // 2),
                     str(geo["height"] // 2)])
                wait_until(lambda: app.output()[1].count(shown) > seen, 20, 0.2,
                           "the link's target in the bubble")
                wait_until(lambda: corner(s, wid) != plain, 20, 0.2, "the bubble on screen")
                s.x(["xdotool", "mousemove", "--window", wid, "10", str(geo["height"] // 3)])
                wait_until(lambda: corner(s, wid) == plain, 20, 0.2, "the bubble to go")
            # Over a link in the bubble's corner, the bubble shows in the other corner.
            plain_right = corner(s, wid, right=True)
            s.x(["xdotool", "mousemove", "--window", wid, "100", str(geo["height"] - 12)])
            wait_until(lambda: "link target shown: " + LOW_TARGET in app.output()[1], 20, 0.2,
                       "the low link's target in the bubble")
            wait_until(lambda: corner(s, wid, right=True) != plain_right, 20, 0.2,
                       "the bubble in the lower-right corner")
            self.assertIsNone(app.proc.poll())

    def test_the_context_menu_opens_no_bare_window(self):
        body = ("<a href='%s' style='position:fixed;left:0;top:0;width:100%%;height:50%%'>"
                "Read more</a><img src='/picture.png' style='position:fixed;left:0;top:50%%;"
                "width:100%%;height:50%%'>" % HIDDEN_TARGET)
        with Session(self) as s:
            handlers = RecordingHandlers(s)
            s.web.route("/", harness.page(body))
            s.web.route("/picture.png", ("image/png", harness.PNG_1X1))
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report()
            s.web.wait_for_request("/picture.png")
            geo = s.geometry(wid)

            def windows():
                out = s.x(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                          check=False)
                return len([w for w in out.split() if w.strip()])

            before = windows()

            def choose(y, key):
                s.x(["xdotool", "mousemove", "--window", wid, str(geo["width"] // 2), str(y),
                     "click", "3"])
                time.sleep(1.0)  # the menu opens, then takes the key
                s.x(["xdotool", "key", key])

            # A link: "Open in Browser" hands exactly its target to the default browser.
            choose(geo["height"] // 4, "b")
            handlers.wait_for("browser", HIDDEN_TARGET)
            # An image of the application: shown in this window, not in a new one.
            choose(geo["height"] * 3 // 4, "i")
            s.web.wait_for_request("/picture.png", count=2)
            time.sleep(1.5)
            self.assertEqual(windows(), before)
            self.assertEqual(handlers.launches("browser"), [HIDDEN_TARGET])
            self.assertIsNone(app.proc.poll())

    def test_a_redirect_away_from_the_application_names_the_host_it_reached(self):
        with Session(self) as s:
            portal = Portal()
            self.addCleanup(portal.stop)
            target = "http://localhost:%d/login?from=origin" % portal.port

            def redirect(handler):
                handler.send_response(302)
                handler.send_header("Location", target)
                handler.send_header("Content-Length", "0")
                handler.end_headers()

            s.web.route("/", redirect)
            app = s.launch(extra_env={"VELTO_LOG": "debug"})
            wid = app.wait_for_window()
            shown = portal.wait_for_report("loaded")
            self.assertEqual(shown["href"], target)
            wait_until(lambda: "outside the application: localhost" in app.output()[1], 20, 0.2,
                       "the leave bar to name the portal's host")
            # On screen: the bar's two buttons just above the page.
            inner = s.geometry(wid)

            def buttons():
                height = int(portal.reports[-1]["height"])
                top = inner["height"] - height - 60
                return len(s.bar_buttons(wid, top, inner["height"] - height)) == 2

            wait_until(buttons, 20, 0.3, "the leave bar's buttons above the portal")
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
