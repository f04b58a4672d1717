"""A page's requests for new windows and links the window cannot show are never lost and never
replace the page: window.open on the application's origin opens a working second window
(opener, postMessage, window.close()); another site goes to the default browser; mailto: goes to
the mail handler while the page stays; an unknown scheme is refused in place. A page outside the
application shows the leave-application bar, whose "Open in browser" hands it over and returns
the window to the application, and whose "Back to Velto" returns to the application's page the
user came from without handing anything over."""

import http.server
import json
import os
import threading
import time
import unittest

import harness
from harness import Session, run_tests, wait_until
from test_navigation import hide_system_applications

HANDLER = """#!/usr/bin/python3
import json, sys
with open({log!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

ENTRY = """[Desktop Entry]
Type=Application
Name=Recording {kind}
Exec={script} %u
MimeType={types}
NoDisplay=true
"""


class RecordingHandlers:
    """Default handlers for web pages and for mail/telephone links in the session's private XDG
    folders; each logs its argument vector."""

    def __init__(self, session):
        hide_system_applications(session)
        apps = os.path.join(session.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        self.logs = {}
        defaults = []
        for kind, schemes in (("browser", ["http", "https"]), ("mail", ["mailto", "tel"])):
            log = os.path.join(session.tmp, kind + ".log")
            script = os.path.join(session.tmp, "recording-" + kind)
            with open(script, "w") as f:
                f.write(HANDLER.format(log=log))
            os.chmod(script, 0o755)
            types = "".join("x-scheme-handler/%s;" % s for s in schemes)
            with open(os.path.join(apps, "velto-recording-%s.desktop" % kind), "w") as f:
                f.write(ENTRY.format(kind=kind, script=script, types=types))
            defaults += ["x-scheme-handler/%s=velto-recording-%s.desktop" % (s, kind)
                         for s in schemes]
            self.logs[kind] = log
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "\n".join(defaults) + "\n")

    def launches(self, kind):
        if not os.path.exists(self.logs[kind]):
            return []
        with open(self.logs[kind]) as f:
            return [json.loads(line)[0] for line in f if line.strip()]

    def wait_for(self, kind, url):
        return wait_until(lambda: url in self.launches(kind), 20, 0.1,
                          "%s to reach the recording %s" % (url, kind))


class PlainSite:
    """Another site: plain HTTP on an ephemeral loopback port; every page reports its height to
    the stand-in, so the test sees the web view shrink when the bar shows."""

    def __init__(self, report_origin):
        outer = self
        self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.hits.append(self.path)
                body = ("<!DOCTYPE html><title>elsewhere</title><body>elsewhere<script>"
                        "addEventListener('load', () => setTimeout(() => { const i = new Image();"
                        " i.src = %s + '/report?phase=foreign&height=' + innerHeight; }, 800));"
                        "</script>" % json.dumps(report_origin)).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# The whole page is one button; each click does the next step, so every window.open carries a
# real user gesture as it does in the application.
OPENER = """
const say = (phase, extra) => fetch('/report?' + new URLSearchParams(Object.assign(
  {phase, href: location.href, height: innerHeight}, extra || {})));
const steps = [
  () => { const w = window.open('/popup?x=1', 'share', 'width=520,height=420');
          say('opened', {isWindow: String(!!w)}); },
  () => { const w = window.open(%(elsewhere)s);
          say('opened-elsewhere', {isNull: String(w === null)}); },
  () => { location.href = 'mailto:someone@example.com?subject=Hi%%20there'; },
  () => { location.href = 'slack://open?team=1'; },
  () => { location.href = %(foreign)s; },
];
let step = 0;
addEventListener('resize', () => say('resized'));
addEventListener('message', (event) => say('message', {data: event.data, origin: event.origin}));
addEventListener('load', () => {
  say('loaded');
  document.getElementById('b').addEventListener('click', () => steps[step++]());
});
"""

POPUP = """<!DOCTYPE html><title>popup</title><body>popup<script>
addEventListener('load', () => {
  fetch('/report?' + new URLSearchParams({phase: 'popup', hasOpener: String(!!window.opener)}));
  window.opener.postMessage('hello from the pop-up', location.origin);
  setTimeout(() => window.close(), 1500);
});
</script>"""


# A click on the first page goes on to a second page of the application; a click there leaves for
# another site.
WALKER = """
const say = (phase) => fetch('/report?' + new URLSearchParams(
  {phase, href: location.href, height: innerHeight}));
addEventListener('resize', () => say('resized'));
addEventListener('load', () => {
  say('loaded');
  document.getElementById('b').addEventListener('click', () => {
    location.href = location.search ? %(foreign)s : '/?second=1';
  });
});
"""


# The application's page listens for an event of its own, then: opens a pop-up of the
# application, emits the event (its listener must still hear it after the pop-up came and went),
# and opens empty pop-ups that script sends to another site (by location, and by a written link).
OWN_WINDOW_OPENER = """
const V = window.__VELTO__;
const say = (phase, extra) => fetch('/report?' + new URLSearchParams(Object.assign(
  {phase, href: location.href, height: innerHeight}, extra || {})));
const steps = [
  () => { window.open('/own-popup', 'own', 'width=520,height=420'); },
  () => { V.event.emit('e2e-after-popup', 'still here')
            .catch((error) => say('emit-failed', {error: String(error)})); },
  () => { const w = window.open(''); say('blank-opened', {isWindow: String(!!w)});
          w.location = %(by_location)s; },
  () => { const w = window.open('');
          w.document.write('<a id=away href="' + %(by_link)s + '">away</a>');
          w.document.getElementById('away').click(); },
  () => { window.open('/own-popup?idle=1', 'idle', 'width=520,height=420'); },
];
let step = 0;
addEventListener('load', async () => {
  await V.event.listen('e2e-after-popup',
                       (event) => say('main-heard', {payload: JSON.stringify(event.payload)}));
  say('loaded');
  document.getElementById('b').addEventListener('click', () => steps[step++]());
});
"""

# A pop-up of the application: it calls a command, then shows a second document of its own at its
# top, and closes.
OWN_POPUP = """<!DOCTYPE html><title>own popup</title><body>popup<script>
const say = (phase, extra) => fetch('/report?' + new URLSearchParams(Object.assign(
  {phase, href: location.href}, extra || {})));
addEventListener('load', async () => {
  if (location.search === '?idle=1') {
    // Without the user: a frame of another site, and a timer that sends the pop-up there.
    const frame = document.createElement('iframe');
    frame.src = %(framed)s;
    document.body.appendChild(frame);
    setTimeout(() => { location.href = %(timed)s; }, 500);
    setTimeout(() => say('idle-stayed').finally(() => window.close()), 2500);
    return;
  }
  if (location.search) {
    say('popup-second');
    setTimeout(() => window.close(), 500);
    return;
  }
  let result;
  try {
    result = 'answered ' + JSON.stringify(await window.__VELTO__.window.getCurrentWindow().isFocused());
  } catch (error) {
    result = String(error && error.message !== undefined ? error.message : error);
  }
  await say('popup-call', {result});
  location.href = '/own-popup?second=1';
});
</script>"""


class NewWindowTest(unittest.TestCase):
    def client_windows(self, s):
        out = s.x(["xprop", "-root", "_NET_CLIENT_LIST"])
        return len([w for w in out.split("#", 1)[-1].split(",") if w.strip()])

    def launch_with_one_button(self, s, script):
        """The web application's page: one button over the whole window and `script`, which
        takes the next step on each click. Returns the client, its window, the page's first
        report and a function that clicks the button."""
        body = ("<button id=b style='position:fixed;left:0;top:0;width:100vw;height:100vh'>"
                "next</button>")
        s.web.route("/", ("text/html", ("<!DOCTYPE html><meta charset=utf-8><title>app"
                                        "</title><body style='margin:0'>" + body +
                                        "<script>" + script + "</script>").encode()))
        app = s.launch()
        wid = app.wait_for_window()
        loaded = s.web.wait_for_report(lambda r: r.get("phase") == "loaded", 60)
        geo = s.geometry(wid)

        def click():
            s.x(["xdotool", "mousemove", "--window", wid, str(geo["width"] // 2),
                 str(geo["height"] // 2), "click", "1"])
        return app, wid, loaded, click

    def test_new_windows_and_unshowable_links(self):
        with Session(self) as s:
            handlers = RecordingHandlers(s)
            site = PlainSite(harness.ARGS.origin)
            self.addCleanup(site.stop)
            elsewhere = site.origin + "/shared?via=window.open"
            foreign = site.origin + "/article"
            s.web.route("/popup", ("text/html", POPUP.encode()))
            app, wid, loaded, click = self.launch_with_one_button(
                s, OPENER % {"elsewhere": json.dumps(elsewhere), "foreign": json.dumps(foreign)})

            # 1. Same origin: a second window that can talk to its opener and closes itself.
            before = self.client_windows(s)
            click()
            opened = s.web.wait_for_report(lambda r: r.get("phase") == "opened", 30)
            self.assertEqual(opened["isWindow"], "true")
            popup = s.web.wait_for_report(lambda r: r.get("phase") == "popup", 30)
            self.assertEqual(popup["hasOpener"], "true")
            message = s.web.wait_for_report(lambda r: r.get("phase") == "message", 30)
            self.assertEqual((message["data"], message["origin"]),
                             ("hello from the pop-up", harness.ARGS.origin))
            wait_until(lambda: self.client_windows(s) == before + 1 or
                       self.client_windows(s) == before, 20, 0.1, "the pop-up")
            wait_until(lambda: self.client_windows(s) == before, 20, 0.2,
                       "the pop-up to close with window.close()")

            # 2. Another site: the default browser, and the page learns no window opened.
            click()
            handlers.wait_for("browser", elsewhere)
            self.assertEqual(s.web.wait_for_report(
                lambda r: r.get("phase") == "opened-elsewhere", 30)["isNull"], "true")
            self.assertEqual(site.hits, [])

            # 3. mailto: the mail handler; 4. an unknown scheme: refused. The page stays.
            click()
            handlers.wait_for("mail", "mailto:someone@example.com?subject=Hi%20there")
            click()
            time.sleep(2)
            self.assertEqual(len([r for r in s.web.reports if r.get("phase") == "loaded"]), 1)
            self.assertEqual(self.client_windows(s), before)
            self.assertEqual(handlers.launches("browser"), [elsewhere])

            # 5. A page outside the application: the bar shows (the page is shorter by its
            # height); its last button, "Open in browser", hands the page over and returns.
            click()
            shown = s.web.wait_for_report(lambda r: r.get("phase") == "foreign", 30)
            bar = int(loaded["height"]) - int(shown["height"])
            self.assertGreater(bar, 10, (loaded, shown))
            self.assertLess(bar, 80)
            inner = s.geometry(wid)
            y = inner["height"] - int(shown["height"]) - bar // 2
            reports = len(s.web.reports)
            s.x(["xdotool", "mousemove", "--window", wid, str(inner["width"] - 24), str(y),
                 "click", "1"])
            handlers.wait_for("browser", foreign)
            back = s.web.wait_for_report(lambda r: r.get("phase") == "loaded", 30, after=reports)
            self.assertEqual(back["href"], harness.ARGS.origin + "/")
            # The bar slides away: the page gets its whole height back.
            s.web.wait_for_report(lambda r: r.get("phase") in ("loaded", "resized") and
                                  r["height"] == loaded["height"], 30, after=reports)
            self.assertIsNone(app.proc.poll())

    def test_back_to_velto_returns_to_the_application_page_it_left(self):
        with Session(self) as s:
            handlers = RecordingHandlers(s)
            site = PlainSite(harness.ARGS.origin)
            self.addCleanup(site.stop)
            foreign = site.origin + "/article"
            app, wid, first, click = self.launch_with_one_button(
                s, WALKER % {"foreign": json.dumps(foreign)})

            click()
            second = harness.ARGS.origin + "/?second=1"
            s.web.wait_for_report(lambda r: r.get("phase") == "loaded" and r["href"] == second,
                                  30)
            click()
            shown = s.web.wait_for_report(lambda r: r.get("phase") == "foreign", 30)
            bar = int(first["height"]) - int(shown["height"])
            self.assertGreater(bar, 10, (first, shown))
            # The bar's buttons, found on screen: "Back to Velto" is the first of the two.
            inner = s.geometry(wid)
            top = inner["height"] - int(shown["height"]) - bar
            buttons = wait_until(lambda: s.bar_buttons(wid, top, top + bar), 20, 0.2,
                                 "the bar's buttons")
            self.assertEqual(len(buttons), 2, buttons)
            left, right = buttons[-1]
            reports = len(s.web.reports)
            s.x(["xdotool", "mousemove", "--window", wid, str((left + right) // 2),
                 str(top + bar // 2), "click", "1"])
            # The nearest page of the application in the history, not the start page.
            back = s.web.wait_for_report(lambda r: r.get("phase") == "loaded", 30, after=reports)
            self.assertEqual(back["href"], second)
            # The bar slides away: the page gets its whole height back.
            s.web.wait_for_report(lambda r: r.get("phase") in ("loaded", "resized") and
                                  r["height"] == first["height"], 30, after=reports)
            # Nothing goes to the browser (its handler would have been started by now).
            time.sleep(2)
            self.assertEqual(handlers.launches("browser"), [])
            self.assertEqual(site.hits.count("/article"), 1)
            self.assertIsNone(app.proc.poll())

    def test_a_popup_is_a_window_of_its_own_and_shows_no_other_site(self):
        with Session(self) as s:
            handlers = RecordingHandlers(s)
            site = PlainSite(harness.ARGS.origin)
            self.addCleanup(site.stop)
            by_location = site.origin + "/by-location"
            by_link = site.origin + "/by-link"
            framed, timed = site.origin + "/framed", site.origin + "/timed"
            s.web.route("/own-popup", ("text/html", (OWN_POPUP % {
                "framed": json.dumps(framed), "timed": json.dumps(timed)}).encode()))
            app, wid, loaded, click = self.launch_with_one_button(
                s, OWN_WINDOW_OPENER % {"by_location": json.dumps(by_location),
                                        "by_link": json.dumps(by_link)})
            before = self.client_windows(s)

            # The pop-up's calls are its own window's, which may call nothing.
            click()
            call = s.web.wait_for_report(lambda r: r.get("phase") == "popup-call", 30)
            self.assertEqual(call["result"],
                             "Command plugin:window|is_focused not allowed by ACL")
            s.web.wait_for_report(lambda r: r.get("phase") == "popup-second", 30)
            wait_until(lambda: self.client_windows(s) == before, 20, 0.2,
                       "the pop-up to close with window.close()")

            # Its documents came and went at its top: the main page's listener is untouched.
            click()
            heard = s.web.wait_for_report(lambda r: r.get("phase") == "main-heard", 30)
            self.assertEqual(heard["payload"], '"still here"')
            self.assertEqual(heard["href"], harness.ARGS.origin + "/")

            # An empty pop-up that script sends to another site: that site goes to the default
            # browser, as window.open of it would, and the empty pop-up goes away.
            for url in (by_location, by_link):
                with self.subTest(url=url):
                    click()
                    handlers.wait_for("browser", url)
                    wait_until(lambda: self.client_windows(s) == before, 20, 0.2,
                               "the empty pop-up to close")
            self.assertEqual(site.hits, [])

            # A frame or a timer of a pop-up's page, without the user, neither shows another site
            # there nor opens anything: the pop-up stays on its page.
            click()
            stayed = s.web.wait_for_report(lambda r: r.get("phase") == "idle-stayed", 30)
            self.assertEqual(stayed["href"], harness.ARGS.origin + "/own-popup?idle=1")
            wait_until(lambda: self.client_windows(s) == before, 20, 0.2,
                       "the idle pop-up to close with window.close()")
            self.assertEqual(site.hits, [])
            self.assertEqual(handlers.launches("browser"), [by_location, by_link])
            self.assertEqual(s.web.wait_for_report(
                lambda r: r.get("phase") == "blank-opened", 30)["isWindow"], "true")
            self.assertFalse([r for r in s.web.reports if r.get("phase") == "emit-failed"])
            self.assertIsNone(app.proc.poll())

if __name__ == "__main__":
    run_tests()
