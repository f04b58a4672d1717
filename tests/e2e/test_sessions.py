"""The web session survives a restart as a browser's would: cookies with a lifetime (from the server
and from script) are sent again by the next launch, session cookies are not, and the store lies in
the one application data folder that the `path` commands report. The data and cache folders are
open to their owner alone, as a browser's profile is."""

import os
import unittest

import harness
from harness import Session, page, run_tests

SET_COOKIES = [
    # What a sign-in leaves: a lasting, HttpOnly cookie from the server.
    ("Set-Cookie", "signed_in=yes; Max-Age=31536000; Path=/; Secure; HttpOnly; SameSite=Lax"),
    ("Set-Cookie", "server_session=1; Path=/; Secure"),
]

SCRIPT = """
addEventListener('load', () => {
  if (!document.cookie.includes('script_lasting')) {
    document.cookie = 'script_lasting=1; max-age=31536000; path=/; secure';
    document.cookie = 'script_session=1; path=/; secure';
  }
  fetch('/report?' + new URLSearchParams({phase: 'cookies', seen: document.cookie}));
});
"""


def cookies_of(request):
    pairs = [c.strip().split("=", 1) for c in (request.get("cookie") or "").split(";") if c.strip()]
    return {name: value for name, value in pairs}


class SessionTest(unittest.TestCase):
    def test_lasting_cookies_survive_a_restart_and_session_cookies_do_not(self):
        with Session(self) as s:
            ctype, body = page("<p>app</p>", script=SCRIPT)
            s.web.route("/", (ctype, body, SET_COOKIES))

            first = s.launch()
            wid = first.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("phase") == "cookies", 60)
            # Close the window as a user does; the page has nothing to keep.
            s.close_window(wid)
            self.assertEqual(first.wait(30), 0)

            store = os.path.join(s.env["XDG_DATA_HOME"], "com.velto.desktop", "cookies.sqlite")
            self.assertTrue(os.path.isfile(store), os.listdir(s.env["XDG_DATA_HOME"]))

            seen_before = len([r for r in s.web.requests if r["path"] == "/"])
            reports_before = len(s.web.reports)
            second = s.launch()
            second.wait_for_window()
            request = s.web.wait_for_request("/", 60, count=seen_before + 1)
            cookies = cookies_of(request)
            self.assertEqual(cookies.get("signed_in"), "yes", request)
            self.assertEqual(cookies.get("script_lasting"), "1", request)
            self.assertNotIn("server_session", cookies)
            self.assertNotIn("script_session", cookies)
            report = s.web.wait_for_report(lambda r: r.get("phase") == "cookies", 60,
                                           after=reports_before)
            self.assertIn("script_lasting=1", report["seen"])
            # HttpOnly stays out of the page's reach after the restart too.
            self.assertNotIn("signed_in", report["seen"])

    def test_website_data_is_closed_to_others_whatever_the_umask(self):
        # A first run, and a run that finds folders a program of the past left open to all.
        for what, existing in (("first run", None), ("open folders found", 0o755)):
            with self.subTest(what), Session(self, standin=False) as s:
                web = harness.StandIn(harness.origin_port(harness.ARGS.origin), harness.ARGS.ca,
                                      os.path.join(os.path.dirname(harness.ARGS.ca), "ca.key"),
                                      cacheable=True).start()
                try:
                    self.check_private_folders(s, web, existing)
                finally:
                    web.stop()

    def check_private_folders(self, s, web, existing):
        data = os.path.join(s.env["XDG_DATA_HOME"], "com.velto.desktop")
        cache = os.path.join(s.env["XDG_CACHE_HOME"], "com.velto.desktop")
        if existing is not None:
            for folder in (data, cache):
                os.makedirs(folder)
                os.chmod(folder, existing)
        ctype, body = page("<p>app</p>", script="""
addEventListener('load', async () => {
  const me = await (await fetch('/api/me')).text();
  fetch('/report?' + new URLSearchParams({phase: 'stored', me}));
});""")
        web.route("/", (ctype, body, SET_COOKIES))
        web.route("/api/me", ("application/json", b'{"name":"Ada","email":"ada@example.com"}',
                              [("Cache-Control", "private, max-age=3600")]))
        before = os.umask(0o022)
        try:
            app = s.launch()
        finally:
            os.umask(before)
        wid = app.wait_for_window()
        web.wait_for_report(lambda r: r.get("phase") == "stored", 60)

        def records():
            return [os.path.join(root, name) for root, _, names in os.walk(cache)
                    for name in names if "Records" in root]
        # The private answer reaches the disk cache, and the cookie its store, a moment later.
        harness.wait_until(records, 30, 0.2, "the cached answer on disk")
        s.close_window(wid)
        self.assertEqual(app.wait(30), 0)
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")), os.listdir(data))
        for folder in (data, cache):
            mode = os.lstat(folder).st_mode & 0o7777
            self.assertEqual(mode, 0o700, "%s is %o" % (folder, mode))
            # Files inside keep the umask's 0644, but nobody else gets past the folder to them;
            # no entry inside leads out of it either.
            for root, dirs, names in os.walk(folder):
                for name in dirs + names:
                    path = os.path.join(root, name)
                    self.assertFalse(os.path.islink(path), path)

if __name__ == "__main__":
    run_tests()
