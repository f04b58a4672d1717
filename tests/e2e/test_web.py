"""The web view against the stand-in web application: user agent and history keys."""

import unittest

from harness import Session, page, run_tests

USER_AGENT = "VeltoDesktop/0.1.1"

# The first page moves on to /two once per session, by an ordinary navigation that adds a
# history entry; later visits (by Back) stay. pageshow also fires for pages restored from the
# back-forward cache, where load does not.
REPORT_ON_SHOW = (
    "addEventListener('pageshow', () => {"
    " const q = new URLSearchParams({href: location.href, ua: navigator.userAgent,"
    " history: String(history.length)});"
    " fetch('/report?' + q.toString()).catch(() => {});"
    "});")
FIRST = ("text/html", (
    "<!DOCTYPE html><html><head><title>one</title><script>" + REPORT_ON_SHOW +
    "addEventListener('load', () => { if (!sessionStorage.getItem('moved')) {"
    " sessionStorage.setItem('moved', '1'); setTimeout(() => location.href = '/two', 300); } });"
    "</script></head><body><img src='/pixel.png'>one</body></html>").encode())
SECOND = ("text/html", (
    "<!DOCTYPE html><html><head><title>two</title><script>" + REPORT_ON_SHOW +
    "</script></head><body>two</body></html>").encode())


class WebTest(unittest.TestCase):
    def test_every_request_carries_exactly_the_user_agent(self):
        with Session(self) as s:
            s.web.route("/", page("<img src='/pixel.png'><p>app</p>"))
            s.web.route("/pixel.png", s.web.routes["/favicon-32x32.png"])
            app = s.launch()
            app.wait_for_window()
            s.web.wait_for_request("/favicon-32x32.png")  # the splash page's probe
            report = s.web.wait_for_report(lambda r: r.get("href", "").endswith("/"))
            s.web.wait_for_request("/pixel.png")
            self.assertEqual(report["ua"], USER_AGENT)
            agents = {r["path"]: r["user_agent"] for r in s.web.requests}
            self.assertTrue(agents)
            for path, agent in agents.items():
                self.assertEqual(agent, USER_AGENT, path)

    def test_ctrl_brackets_move_back_and_forward_through_history(self):
        with Session(self) as s:
            s.web.route("/", FIRST)
            s.web.route("/two", SECOND)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r["href"].endswith("/two"))

            seen = len(s.web.reports)
            s.key(wid, "ctrl+bracketleft")
            back = s.web.wait_for_report(lambda r: True, after=seen)
            self.assertTrue(back["href"].endswith("/"), back)
            self.assertFalse(back["href"].endswith("/two"), back)

            seen = len(s.web.reports)
            s.key(wid, "ctrl+bracketright")
            forward = s.web.wait_for_report(lambda r: True, after=seen)
            self.assertTrue(forward["href"].endswith("/two"), forward)
            self.assertIsNone(app.proc.poll())

    def test_the_storage_manager_answers_estimate_and_persist(self):
        with Session(self) as s:
            s.web.route("/", page(
                "<script>(async () => {"
                " const q = new URLSearchParams({kind: 'storage'});"
                " try {"
                "  const e = await navigator.storage.estimate();"
                "  q.set('quota', String(e.quota)); q.set('usage', String(e.usage));"
                "  q.set('persist', String(await navigator.storage.persist()));"
                "  q.set('persisted', String(await navigator.storage.persisted()));"
                " } catch (error) { q.set('error', String(error)); }"
                " fetch('/report?' + q.toString()).catch(() => {});"
                "})();</script><p>app</p>"))
            app = s.launch()
            app.wait_for_window()
            report = s.web.wait_for_report(lambda r: r.get("kind") == "storage")
            self.assertNotIn("error", report)
            self.assertGreater(int(report["quota"]), 0)
            self.assertGreaterEqual(int(report["usage"]), 0)
            self.assertIn(report["persist"], ("true", "false"))
            self.assertIn(report["persisted"], ("true", "false"))


if __name__ == "__main__":
    run_tests()
