"""Pushed events and deep links reach only the document that listened for them: not a page of
another origin that frames the web application, not a foreign page brought back from the
back-forward cache; the web application itself receives in its iframe and again after it is
brought back from the cache.

Deep links arrive the way the desktop delivers them: a second launch with a `velto://` URL. The
program then also opens the link's page on the web application; that page answers slowly here so
that whatever the old page does with the delivery happens before the window moves on.
"""

import os
import time
import unittest

import harness
from harness import Session, page, run_tests
from test_bridge import PlainServer

# Sent from the page with a synchronous request: it completes before the page can be replaced.
REPORT_NOW = r"""
function reportNow(phase, data) {
  const q = new URLSearchParams({ phase, result: JSON.stringify(data === undefined ? null : data) });
  const request = new XMLHttpRequest();
  request.open('GET', '/report?' + q.toString(), false);
  try { request.send(); } catch (_) {}
}
"""

# A foreign page reports every message of the bridge's delivery event that it can see.
SPY = REPORT_NOW + r"""
addEventListener('velto:bridge-push', (event) => reportNow('push', String(event.detail)));
"""


def slow_page(body, delay=1.5):
    def answer(_handler):
        time.sleep(delay)
        return page(body)
    return answer


def phases(server):
    return [r.get("phase") for r in server.reports]


class DocumentDeliveryTest(unittest.TestCase):
    def deep_link(self, s, url):
        status, _, _ = s.run("--", url)
        self.assertEqual(status, 0)

    def test_a_foreign_page_framing_the_web_application_gets_none_of_its_deliveries(self):
        with Session(self) as s:
            allowed = harness.ARGS.origin
            foreign = PlainServer("127.0.0.2", {"/outer": page(
                "<iframe src='%s/framed'></iframe>" % allowed, script=SPY)})
            try:
                s.web.route("/", page("<p>leaving</p>", script=(
                    "addEventListener('load', () => location.replace('http://127.0.0.2:%d/outer'));"
                    % foreign.port)))
                s.web.route("/framed", page("<p>framed</p>", script=REPORT_NOW + r"""
                  const V = window.__VELTO__;
                  addEventListener('load', async () => {
                    await V.deepLink.onOpenUrl((urls) => reportNow('framed-deep-link', urls));
                    await V.event.listen('e2e-ping', (event) => reportNow('framed-ping', event.payload));
                    await V.event.emit('e2e-ping', 'from the frame');
                  });"""))
                s.web.route("/posts/7", slow_page("<p>post</p>"))
                app = s.launch()
                app.wait_for_window()

                # The frame receives its own event.
                ping = s.web.wait_for_report(lambda r: r.get("phase") == "framed-ping", 90)
                self.assertEqual(ping["result"], '"from the frame"')

                self.deep_link(s, "velto://posts/7")
                link = s.web.wait_for_report(lambda r: r.get("phase") == "framed-deep-link", 60)
                self.assertEqual(link["result"], '["velto://posts/7"]')
                # The window has moved on to the link's page: the foreign page is gone, and
                # anything it saw was reported before it went.
                s.web.wait_for_report(lambda r: r.get("href", "").endswith("/posts/7"), 60)
                self.assertNotIn("push", phases(foreign), foreign.reports)
                self.assertIsNone(app.proc.poll())
            finally:
                foreign.stop()

    def test_a_foreign_page_back_from_the_cache_gets_no_deep_link_of_the_page_it_left_for(self):
        with Session(self) as s:
            allowed = harness.ARGS.origin
            # Back brings the foreign page back from the back-forward cache where the window keeps
            # one, and loads it again where it does not: either way it is back, and must get
            # nothing that the page it left for listened for.
            foreign = PlainServer("127.0.0.2", {"/start": page("<p>foreign</p>", script=SPY + r"""
                addEventListener('pageshow', (event) => {
                  if (event.persisted || sessionStorage.getItem('left')) {
                    reportNow('restored', location.href);
                    return;
                  }
                  sessionStorage.setItem('left', '1');
                  setTimeout(() => { location.href = '%s/listening'; }, 200);
                });""" % allowed)})
            try:
                s.web.route("/", page("<p>start</p>", script=(
                    "addEventListener('load', () => { location.href = 'http://127.0.0.2:%d/start'; });"
                    % foreign.port)))
                s.web.route("/listening", page("<p>listening</p>", script=REPORT_NOW + r"""
                  const V = window.__VELTO__;
                  addEventListener('load', async () => {
                    await V.deepLink.onOpenUrl((urls) => reportNow('app-deep-link', urls));
                    reportNow('listening', location.href);
                    setTimeout(() => history.back(), 200);
                  });"""))
                s.web.route("/posts/8", slow_page("<p>post</p>"))
                app = s.launch()
                app.wait_for_window()

                s.web.wait_for_report(lambda r: r.get("phase") == "listening", 90)
                foreign.wait_for_report("restored", 60)
                self.deep_link(s, "velto://posts/8")
                s.web.wait_for_report(lambda r: r.get("href", "").endswith("/posts/8"), 60)
                self.assertNotIn("push", phases(foreign), foreign.reports)
                # The web application was hidden when the link came: it gets nothing either.
                self.assertFalse([r for r in s.web.reports if r.get("phase") == "app-deep-link"])
                self.assertIsNone(app.proc.poll())
            finally:
                foreign.stop()

    def test_the_web_application_back_from_the_cache_receives_again(self):
        with Session(self, standin=False) as s:
            foreign = PlainServer("127.0.0.2", {"/away": page("<p>away</p>", script=r"""
                addEventListener('pageshow', (event) => {
                  if (!event.persisted) setTimeout(() => history.back(), 200);
                });""")})
            # Back restores the web application from the back-forward cache where the window keeps
            # one (the interface then registers its listeners again by itself), and loads it anew
            # where it does not (the page registers them again as any new document does).
            web = harness.StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                                  os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key"),
                                  cacheable=True).start()
            for path, response in {
                "/": page("<p>home</p>", script=REPORT_NOW + r"""
                  const V = window.__VELTO__;
                  addEventListener('pageshow', async (event) => {
                    if (!event.persisted) {
                      await V.deepLink.onOpenUrl((urls) => reportNow('app-deep-link', urls));
                      if (!sessionStorage.getItem('left')) {
                        sessionStorage.setItem('left', '1');
                        setTimeout(() => { location.href = 'http://127.0.0.2:%d/away'; }, 200);
                        return;
                      }
                    }
                    // A call made after the registrations is answered after them.
                    await V.app.getVersion();
                    reportNow('restored', location.href);
                  });""" % foreign.port),
                "/posts/9": slow_page("<p>post</p>"),
            }.items():
                web.route(path, response)
            try:
                app = s.launch()
                app.wait_for_window()

                web.wait_for_report(lambda r: r.get("phase") == "restored", 90)
                self.deep_link(s, "velto://posts/9")
                link = web.wait_for_report(lambda r: r.get("phase") == "app-deep-link", 60)
                self.assertEqual(link["result"], '["velto://posts/9"]')
                self.assertIsNone(app.proc.poll())
            finally:
                web.stop()
                foreign.stop()


if __name__ == "__main__":
    run_tests()
