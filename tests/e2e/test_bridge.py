"""The command bridge from real pages: what an allowed page gets, and what nothing else gets.

Pages report their results as JSON to the server that served them (/report?result=...), so a
frame or page on another origin reports to its own server.
"""

import http.server
import json
import socket
import threading
import time
import unittest
import urllib.parse

import harness
from harness import Session, StandIn, page, run_tests, wait_until

# Quotes, a closing script tag, the two JavaScript line terminators that JSON leaves raw, and NUL.
TRICKY_JS = r"q'\"<\/script>\u2028\u2029\u0000z"

# Shared by every test page: run named steps, keep each outcome as {ok, value} or {ok, error}.
STEPS = r"""
const V = window.__VELTO__;
const results = {};
async function step(name, fn) {
  try { results[name] = { ok: true, value: await fn() }; }
  catch (e) { results[name] = { ok: false, error: String(e) }; }
}
function report(phase, data) {
  const q = new URLSearchParams({ phase, result: JSON.stringify(data) });
  return fetch('/report?' + q.toString(), { mode: 'no-cors' }).catch(() => {});
}
"""

ALLOWED_PAGE = STEPS + r"""
const tricky = "%(tricky)s";
addEventListener('load', async () => {
  await step('version', () => V.app.getVersion());
  await step('interfaceVersion', async () => V.version);
  await step('available', () => V.core.isAvailable('plugin:app|version'));
  await step('identifier', () => V.app.getIdentifier());
  await step('join', () => V.path.join('/a', 'b', '../c'));
  await step('appData', () => V.path.appDataDir());
  await step('title', () => V.window.getCurrentWindow().title());
  await step('resizable', () => V.window.getCurrentWindow().isResizable());
  await step('innerSize', () => V.window.getCurrentWindow().innerSize());
  await step('trickyAnswer', () => V.path.normalize(tricky));
  await step('trickyEvent', () => new Promise(async (resolve, reject) => {
    setTimeout(() => reject('no event arrived'), 15000);
    const unlisten = await V.event.listen('e2e-ping', (event) => {
      unlisten();
      resolve(event.payload);
    });
    await V.event.emit('e2e-ping', tricky);
  }));
  await step('confirm', () => V.core.invoke('plugin:dialog|confirm', { message: 'Sure?' }));
  await step('setSize', () => V.core.invoke('plugin:window|set_size', {}));
  await step('notFound', () => V.core.invoke('app|version', {}));
  await step('menu', () => V.menu.new({}));
  await step('oversized', () => V.path.normalize('x'.repeat(1048577)));
  await step('afterOversized', () => V.app.getName());
  results.tricky = tricky;
  await report('calls', results);

  await step('message', () => V.dialog.message('Hello from the page', { title: 'Bridge test' }));
  await report('message', results.message);

  const started = performance.now();
  window.alert('Alert from the page');
  await report('alert', { returnedAfterMs: performance.now() - started });
});
""" % {"tricky": TRICKY_JS}

# A frame or page that must get nothing. Besides the plain call it tries to pass for the web
# application: an origin and address written into the call, a page-world `origin` overwritten,
# the interface's event plumbing replaced, and the native handler reached directly.
REFUSED_PAGE = STEPS + r"""
const ALLOWED = "%(allowed)s";
addEventListener('load', async () => {
  results.hasInterface = !!V;
  results.handlerInPageWorld = typeof (window.webkit && window.webkit.messageHandlers &&
                                      window.webkit.messageHandlers.velto);
  await step('plain', () => V.app.getVersion());
  await step('available', () => V.core.isAvailable('plugin:app|version'));
  await step('forgedInCall', () => new Promise((resolve, reject) => {
    addEventListener('velto:bridge-reply', (event) => {
      const reply = JSON.parse(event.detail);
      if (reply.id === 987654) reply.ok ? resolve(reply.value) : reject(reply.error);
    });
    dispatchEvent(new CustomEvent('velto:bridge-call', { detail: '987654:' + JSON.stringify(
      { cmd: 'plugin:app|version', args: {}, origin: ALLOWED, url: ALLOWED + '/' }) }));
  }));
  try { Object.defineProperty(window, 'origin', { value: ALLOWED }); } catch (e) {}
  try { Object.defineProperty(document, 'URL', { value: ALLOWED + '/' }); } catch (e) {}
  const realDispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    if (event.type === 'velto:bridge-call')
      event = new CustomEvent(event.type, { detail: event.detail.replace('{', '{"origin":"' + ALLOWED + '",') });
    return realDispatch.call(this, event);
  };
  window.CustomEvent = function (type, init) { return new Event(type); };
  await step('afterOverwrites', () => V.app.getVersion());
  await step('direct', () => window.webkit.messageHandlers.velto.postMessage('{}'));
  await report('refused', results);
});
"""


def refused_html(allowed):
    return page("<p>refused</p>", script=REFUSED_PAGE % {"allowed": allowed})


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class PlainServer:
    """A plain-HTTP stand-in for a site outside the scope (served on 127.0.0.2)."""

    def __init__(self, host, routes):
        self.reports = []
        self.cond = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/report":
                    with server.cond:
                        server.reports.append(dict(urllib.parse.parse_qsl(parsed.query)))
                        server.cond.notify_all()
                    body, kind = b"", "text/plain"
                else:
                    kind, body = routes.get(parsed.path, ("text/plain", b"not found"))
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for_report(self, phase, timeout=60):
        def find():
            return next((r for r in self.reports if r.get("phase") == phase), None)
        with self.cond:
            if not self.cond.wait_for(find, timeout):
                raise AssertionError("the outside page sent no %s report: %s" %
                                     (phase, self.reports))
            return find()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def result_of(report):
    return json.loads(report["result"])


def acl(command):
    return "Command %s not allowed by ACL" % command


class BridgeTest(unittest.TestCase):
    def assert_refused(self, results, where):
        self.assertTrue(results["hasInterface"], where)
        self.assertEqual(results["handlerInPageWorld"], "undefined", where)
        for name in ("plain", "forgedInCall", "afterOverwrites"):
            self.assertEqual(results[name], {"ok": False, "error": acl("plugin:app|version")},
                             "%s: %s" % (where, name))
        # It may ask what it can call, and hears no.
        self.assertEqual(results["available"], {"ok": True, "value": False}, where)
        self.assertFalse(results["direct"]["ok"], where)
        self.assertIn("TypeError", results["direct"]["error"], where)

    def find_dialog(self, s, app, main_wid, name=None):
        """A visible top-level window of the program other than its main window."""
        def find():
            argv = ["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)]
            if name:
                argv = ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name]
            for wid in s.x(argv, check=False).split():
                if wid != main_wid:
                    return wid
            return None
        return wait_until(find, 30, 0.2, "a dialog" + (" named " + name if name else ""))

    def test_allowed_page_gets_answers_values_and_native_dialogs(self):
        with Session(self) as s:
            s.web.route("/", page("<p>allowed</p>", script=ALLOWED_PAGE))
            app = s.launch()
            wid = app.wait_for_window()

            calls = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "calls", 90))
            data_home = s.env["XDG_DATA_HOME"]
            expected = {
                "version": "0.1.1",
                "identifier": "com.velto.desktop",
                "join": "/a/c",
                "appData": data_home + "/com.velto.desktop",
                "title": "Velto",
                "resizable": True,
                "afterOversized": "Velto",
                "interfaceVersion": 1,
                "available": True,
            }
            for name, value in expected.items():
                self.assertEqual(calls[name], {"ok": True, "value": value}, name)
            size = calls["innerSize"]["value"]
            self.assertGreaterEqual(size["width"], 1024)
            self.assertGreaterEqual(size["height"], 640)
            # Strings arrive intact through the reply and through pushed events alike.
            self.assertEqual(calls["tricky"], "q'\"</script>\u2028\u2029\u0000z")
            self.assertEqual(calls["trickyAnswer"], {"ok": True, "value": calls["tricky"]})
            self.assertEqual(calls["trickyEvent"], {"ok": True, "value": calls["tricky"]})
            self.assertEqual(calls["confirm"], {"ok": False,
                                                "error": acl("plugin:dialog|confirm")})
            self.assertEqual(calls["setSize"], {"ok": False,
                                                "error": acl("plugin:window|set_size")})
            self.assertEqual(calls["notFound"], {"ok": False,
                                                 "error": "Command app|version not found"})
            self.assertEqual(calls["menu"], {
                "ok": False,
                "error": "invalid args `kind` for command `new`: missing required key kind"})
            self.assertFalse(calls["oversized"]["ok"])
            self.assertIn("too large", calls["oversized"]["error"])

            # dialog.message shows a native dialog and answers when it is accepted.
            dialog = self.find_dialog(s, app, wid, "Bridge test")
            s.key(dialog, "Return")
            message = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "message", 60))
            self.assertEqual(message, {"ok": True, "value": True})

            # alert is the page's own: a native dialog that the page waits on, as in a browser.
            shown = self.find_dialog(s, app, wid)
            time.sleep(1)
            self.assertFalse([r for r in s.web.reports if r.get("phase") == "alert"])
            s.key(shown, "Return")
            alert = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "alert", 60))
            self.assertGreater(alert["returnedAfterMs"], 1000)
            wait_until(lambda: not s.x(["xdotool", "search", "--onlyvisible", "--name",
                                        "^Bridge test$"], check=False).strip(), 20, 0.2,
                       "the message dialog to close")
            self.assertIsNone(app.proc.poll())

    def test_page_outside_the_scope_gets_nothing(self):
        with Session(self) as s:
            allowed = harness.ARGS.origin
            outside = PlainServer("127.0.0.2", {"/outside": refused_html(allowed)})
            try:
                s.web.route("/", page("<p>leaving</p>", script=(
                    "addEventListener('load', () => location.replace('http://127.0.0.2:%d/outside'));"
                    % outside.port)))
                app = s.launch()
                app.wait_for_window()
                self.assert_refused(result_of(outside.wait_for_report("refused", 90)),
                                    "http://127.0.0.2 page")
                self.assertIsNone(app.proc.poll())
            finally:
                outside.stop()

    def test_frames_inside_an_allowed_page_are_judged_by_their_own_origin(self):
        with Session(self) as s:
            allowed = harness.ARGS.origin
            port = free_port()
            while port in (harness.origin_port(allowed),
                           harness.origin_port(harness.ARGS.staging_origin or allowed)):
                port = free_port()
            ca = harness.ARGS.ca
            other = StandIn(port, ca, ca.rsplit("/", 1)[0] + "/ca.key").start()
            try:
                other.route("/frame", refused_html(allowed))
                s.web.route("/sandboxed", refused_html(allowed))
                s.web.route("/", page(
                    "<iframe src='https://127.0.0.1:%d/frame'></iframe>"
                    "<iframe sandbox='allow-scripts' src='/sandboxed'></iframe>" % port,
                    script=STEPS + "addEventListener('load', async () => {"
                    " await step('version', () => V.app.getVersion());"
                    " await report('top', results); });"))
                app = s.launch()
                app.wait_for_window()
                top = result_of(s.web.wait_for_report(lambda r: r.get("phase") == "top", 90))
                self.assertEqual(top["version"], {"ok": True, "value": "0.1.1"})
                sandboxed = s.web.wait_for_report(lambda r: r.get("phase") == "refused", 60)
                self.assert_refused(result_of(sandboxed), "sandboxed iframe")
                cross = other.wait_for_report(lambda r: r.get("phase") == "refused", 60)
                self.assert_refused(result_of(cross), "cross-origin iframe")
                self.assertIsNone(app.proc.poll())
            finally:
                other.stop()


if __name__ == "__main__":
    run_tests()
