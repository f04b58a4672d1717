"""Navigation policy and the opener's link-click script, against a recording default browser.

Identity-provider pages (top-level, after a redirect, in an iframe) must never load in the window:
the navigation is cancelled, the page stays, and the default browser receives exactly the URL,
once. New-window links go to the browser through the link-click script, unless Meta or Alt is
held. No page here ever reaches a listed host: the policy stops the request before the network.
"""

import http.server
import json
import os
import threading
import time
import unittest
import urllib.parse

import harness
from harness import Session, run_tests, wait_until

# Listed hosts, with the parts the browser must receive unchanged: query, fragment, port.
TOP_LEVEL = "https://accounts.google.com/o/oauth2/v2/auth?client_id=velto&state=a%20b#frag"
REDIRECTED = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1&y=%2F"
FRAMED = "https://www.linkedin.com:8443/oauth/v2/authorization?response_type=code"
# "Any https page" for the link clicks: a loopback address outside the access scope, so that even
# a faulty run never leaves the machine.
BLANK_LINK = "https://127.0.0.2:9/blank?x=1#a"
PLAIN_LINK = "https://127.0.0.2:9/plain?y=2"

# What the client sets for its own toolkit and web views when it draws without GL.
CHOSEN_VARIABLES = ("GSK_RENDERER", "GDK_DEBUG", "WEBKIT_DISABLE_DMABUF_RENDERER",
                    "WEBKIT_WEB_RENDER_DEVICE_FILE")

BROWSER_SCRIPT = """#!/usr/bin/python3
import json, os, sys
CHOSEN_VARIABLES = {chosen!r}
with open({log!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
with open({log!r} + ".env", "a") as f:
    f.write(json.dumps({{k: os.environ.get(k) for k in CHOSEN_VARIABLES}}) + "\\n")
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Recording browser
Exec={script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
"""

MIMEAPPS = """[Default Applications]
x-scheme-handler/http=velto-recording-browser.desktop
x-scheme-handler/https=velto-recording-browser.desktop
"""

# Reports to the stand-in: "loaded" once per document, "still" a while after the page tried to
# leave (so it is still the document in the window), "click" for every click the page sees.
REPORTING = """
const report = (kind, extra) => fetch('/report?' + new URLSearchParams(Object.assign(
  {kind, href: location.href}, extra || {})).toString()).catch(() => {});
addEventListener('load', () => report('loaded'));
addEventListener('click', (e) => report('click', {ctrl: e.ctrlKey, meta: e.metaKey,
  alt: e.altKey, shift: e.shiftKey, button: e.button}), true);
"""


def html(body, script=""):
    text = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>nav</title><script>"
            + REPORTING + script + "</script></head><body style='margin:0'>" + body
            + "</body></html>")
    return ("text/html; charset=utf-8", text.encode())


def leave_then_report(target_script):
    """Once loaded, tries to leave (once per session), then reports whether it is still here."""
    return ("addEventListener('load', () => {"
            " if (sessionStorage.getItem('left')) return;"
            " sessionStorage.setItem('left', '1');"
            " setTimeout(() => { " + target_script + " }, 300);"
            " setTimeout(() => report('still'), 2500); });")


def hide_system_applications(session):
    """Points XDG_DATA_DIRS at a copy of /usr/share without its applications, so that no browser
    installed on the machine can be chosen (and reach the network) and the session's own entries
    decide alone. Everything else there (GSettings schemas, MIME data) stays visible, except the
    fonts: fontconfig finds them through its own configuration, and under this new path it would
    index every font again in each process and write the result into the system's font cache."""
    mirror = os.path.join(session.tmp, "share")
    os.makedirs(mirror)
    for name in os.listdir("/usr/share"):
        if name not in ("applications", "fonts"):
            os.symlink(os.path.join("/usr/share", name), os.path.join(mirror, name))
    session.env["XDG_DATA_DIRS"] = mirror


def https_handlers(session):
    """What GIO in this session would open an https URL with (gio's own report)."""
    return session.x(["gio", "mime", "x-scheme-handler/https"], check=False)


class RecordingBrowser:
    """The default handler for http and https in the session's private XDG folders; every launch
    appends its argument vector to a log."""

    def __init__(self, session):
        hide_system_applications(session)
        self.log = os.path.join(session.tmp, "browser.log")
        script = os.path.join(session.tmp, "recording-browser")
        with open(script, "w") as f:
            f.write(BROWSER_SCRIPT.format(log=self.log, chosen=CHOSEN_VARIABLES))
        os.chmod(script, 0o755)
        apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "velto-recording-browser.desktop"), "w") as f:
            f.write(DESKTOP_ENTRY.format(script=script))
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write(MIMEAPPS)
        assert "velto-recording-browser.desktop" in https_handlers(session).splitlines()[0]

    def launches(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def environments(self):
        """The renderer variables each launch saw."""
        with open(self.log + ".env") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, count):
        return wait_until(lambda: len(self.launches()) >= count and self.launches(), 20, 0.1,
                          "%d launch(es) of the default browser" % count)

    def assert_exactly(self, test, expected, settle=1.5):
        """The browser received exactly these URLs, each as the one argument, and nothing more
        arrives afterwards."""
        if expected:
            self.wait_for(len(expected))
        time.sleep(settle)
        test.assertEqual(self.launches(), [[url] for url in expected])


class Redirector:
    """Plain HTTP on an ephemeral loopback port: /login answers 302 to `location`."""

    def __init__(self, location):
        self.hits = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.hits.append(self.path)
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class NavigationTest(unittest.TestCase):
    def start(self, s, body, script=""):
        s.web.route("/", html(body, script))
        app = s.launch()
        wid = app.wait_for_window()
        s.web.wait_for_report(lambda r: r.get("kind") == "loaded")
        return app, wid

    def assert_stayed(self, s, app):
        still = s.web.wait_for_report(lambda r: r.get("kind") == "still")
        self.assertEqual(still["href"], harness.ARGS.origin + "/")
        loaded = [r for r in s.web.reports if r.get("kind") == "loaded"]
        self.assertEqual(len(loaded), 1, "the page was replaced or reloaded: %s" % loaded)
        self.assertIsNone(app.proc.poll())

    def test_listed_hosts_never_load_in_the_window(self):
        redirector = Redirector(REDIRECTED)
        self.addCleanup(redirector.stop)
        cases = [
            ("top-level navigation", "", "location.href = %s;" % json.dumps(TOP_LEVEL),
             TOP_LEVEL),
            ("302 redirect", "",
             "location.href = 'http://127.0.0.1:%d/login';" % redirector.port, REDIRECTED),
            ("iframe", "",
             "const f = document.createElement('iframe'); f.src = %s;"
             " document.body.appendChild(f);" % json.dumps(FRAMED), FRAMED),
        ]
        for name, body, leave, expected in cases:
            with self.subTest(name), Session(self) as s:
                browser = RecordingBrowser(s)
                app, _ = self.start(s, body, leave_then_report(leave))
                browser.assert_exactly(self, [expected])
                self.assert_stayed(s, app)
                if name == "302 redirect":
                    self.assertEqual(redirector.hits, ["/login"])
                # The client draws without GL here and tells its toolkit so through the
                # environment; the browser it starts chooses for itself, as the session has it.
                self.assertEqual(browser.environments(),
                                 [{k: s.env.get(k) for k in CHOSEN_VARIABLES}])

    def test_new_window_links_go_to_the_browser_unless_meta_is_held(self):
        body = ("<a id=blank href=%s target=_blank style='position:fixed;left:0;top:0;width:100%%;"
                "height:50%%'>blank</a><a href=%s style='position:fixed;left:0;top:50%%;"
                "width:100%%;height:50%%'>plain</a>" % (json.dumps(BLANK_LINK),
                                                        json.dumps(PLAIN_LINK)))
        meta_click = ("addEventListener('keydown', (e) => { if (e.key !== 'm') return;"
                      " document.getElementById('blank').dispatchEvent(new MouseEvent('click',"
                      " {bubbles: true, cancelable: true, composed: true, button: 0,"
                      " metaKey: true})); });")
        with Session(self) as s:
            browser = RecordingBrowser(s)
            app, wid = self.start(s, body, meta_click)
            geo = s.geometry(wid)
            top = (geo["width"] // 2, geo["height"] // 4)
            bottom = (geo["width"] // 2, geo["height"] * 3 // 4)

            def click(point, modifier=None):
                seen = len(s.web.reports)
                argv = ["xdotool", "mousemove", "--window", wid, str(point[0]), str(point[1])]
                if modifier:
                    argv += ["keydown", modifier, "click", "1", "keyup", modifier]
                else:
                    argv += ["click", "1"]
                s.x(argv)
                return s.web.wait_for_report(lambda r: r.get("kind") == "click", after=seen)

            seen = click(top)
            self.assertEqual((seen["button"], seen["meta"], seen["ctrl"]), ("0", "false", "false"))
            browser.assert_exactly(self, [BLANK_LINK])

            seen = click(bottom, "Control_L")
            self.assertEqual(seen["ctrl"], "true")
            browser.assert_exactly(self, [BLANK_LINK, PLAIN_LINK])

            # Meta leaves the link to the web view, which makes no new-window request of this
            # page-made click (what the window does with such requests is test_new_windows.py's):
            # nothing opens anywhere. The web view here reports no Meta for any key xdotool can
            # hold on Xvfb's keyboard map, so the page clicks the link itself with Meta set when
            # it sees the key "m".
            seen_before = len(s.web.reports)
            s.key(wid, "m")
            seen = s.web.wait_for_report(lambda r: r.get("kind") == "click", after=seen_before)
            self.assertEqual(seen["meta"], "true", seen)
            browser.assert_exactly(self, [BLANK_LINK, PLAIN_LINK], settle=2.5)

            self.assertEqual(len([r for r in s.web.reports if r.get("kind") == "loaded"]), 1)
            self.assertIsNone(app.proc.poll())
            self.assertEqual(self.client_windows(s), 1)

    def test_without_any_browser_the_window_stays_and_says_so(self):
        with Session(self) as s:
            hide_system_applications(s)
            handlers = https_handlers(s)
            self.assertTrue(handlers.startswith("No default applications"), handlers)
            self.assertNotIn("Registered", handlers)
            app, wid = self.start(s, "", leave_then_report(
                "location.href = %s;" % json.dumps(TOP_LEVEL)))
            self.assert_stayed(s, app)
            self.assertIsNone(app.proc.poll())
            # No window opens, but the window itself says that no browser could be started: a
            # notice bar under the page, found on screen (no accessibility bus runs here) by its
            # one button, which dismisses it; it goes by itself after a while.
            geo = s.geometry(wid)
            strip = 80  # taller than the notice bar, which is the window's lowest widget
            top = geo["height"] - strip
            buttons = wait_until(lambda: s.bar_buttons(wid, top, geo["height"]), 20, 0.2,
                                 "the notice under the page")
            self.assertEqual(len(buttons), 1, buttons)
            self.assertEqual(self.client_windows(s), 1)
            wait_until(lambda: s.bar_buttons(wid, top, geo["height"]) == [], 30, 0.5,
                       "the notice to go by itself")
            self.assertIsNone(app.proc.poll())
            # The log says so too, by the URL's scheme and host alone, never its path, query or
            # fragment.
            warning = ("[velto] warning: opener: the desktop could not open "
                       "https://accounts.google.com: ")
            wait_until(lambda: warning in app.output()[1], 10, 0.2, "the opener's warning")
            app.stop()
            _, err = app.output()
            self.assertEqual(err.count(warning), 1, err)
            for part in ("oauth2", "client_id", "state=", "#frag"):
                self.assertNotIn(part, err)

    @staticmethod
    def client_windows(s):
        """How many windows the window manager manages on the whole display."""
        out = s.x(["xprop", "-root", "_NET_CLIENT_LIST"])
        return len([w for w in out.split("#", 1)[-1].split(",") if w.strip()])


if __name__ == "__main__":
    run_tests()
