"""What the start page's card says and does when the web application cannot be opened: a server
whose certificate cannot be trusted gets a card that says so (and why) instead of "Connection
Lost", the card tries again by itself, and an application kept by its service worker opens
without its server.

The card's words are read from the program's log (VELTO_LOG=debug), where the window writes what
it found and the card it put up; what is on screen is read from screenshots, as in test_splash.
"""

import os
import subprocess
import time
import unittest

import harness
from harness import Session, StandIn, page, run_tests, wait_until
from test_splash import PROBE, ProbeServer, Screen, click, retry_button, state, wait_for_state

APP_PAGE = page("<p>the web application</p>", title="app")


def standin(certfile=None, keyfile=None, **kwargs):
    ca = harness.ARGS.ca
    return StandIn(harness.origin_port(harness.ARGS.origin), certfile or ca,
                   keyfile or os.path.join(os.path.dirname(ca), "ca.key"), **kwargs).start()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificate(folder, name, san, signed=True, dates=None):
    """A server certificate made now, in `folder`: signed by the test authority (which the program
    trusts as one certificate for 127.0.0.1, not as an authority) or self-signed, for the
    subjectAltName `san`, valid for `dates` (openssl's YYYYMMDDHHMMSSZ) or from now on.
    Answers (certificate file, key file)."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    if not signed:
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                "-subj", "/CN=Inspecting proxy", "-addext", "subjectAltName=" + san,
                "-keyout", key, "-out", cert, cwd=folder)
        return cert, key
    ca = harness.ARGS.ca
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                "serial = serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                "[any]\ncommonName = supplied\n")
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % san)
    if not os.path.exists(os.path.join(folder, "index.txt")):
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
            "-keyout", key, "-out", name + ".csr", cwd=folder)
    validity = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "30"]
    openssl("ca", "-batch", "-config", "ca.cnf", *validity, "-in", name + ".csr", "-out", cert,
            "-notext", "-keyfile", os.path.join(os.path.dirname(ca), "ca.key"), "-cert", ca,
            "-extfile", name + ".ext", cwd=folder)
    return cert, key


def log_of(app):
    return app.output()[1]


class InsecureCardTest(unittest.TestCase):
    def test_a_certificate_that_cannot_be_trusted_gets_a_card_that_says_why(self):
        cases = [
            # name, subjectAltName, signed by the test authority, dates, what the card says
            ("another host", "DNS:portal.hotel.example", True, None,
             ["issued for portal.hotel.example, not for 127.0.0.1."]),
            ("expired", "IP:127.0.0.1", True, ("20240101000000Z", "20250101120000Z"),
             ["It expired on 2025-01-01 12:00 UTC.", "date is wrong",
              "Valid from 2024-01-01 00:00 UTC to 2025-01-01 12:00 UTC."]),
            ("self-signed", "IP:127.0.0.1", False, None,
             ["self-signed", "Issued for 127.0.0.1."]),
        ]
        for name, san, signed, dates, says in cases:
            with self.subTest(name), Session(self, standin=False) as s:
                cert, key = make_certificate(s.tmp, name.replace(" ", "-"), san, signed, dates)
                web = standin(cert, key)
                try:
                    web.route("/", APP_PAGE)
                    app = s.launch(extra_env={"VELTO_LOG": "debug"})
                    wid = app.wait_for_window()
                    wait_until(lambda: "the card now says what it knows" in log_of(app), 60, 0.2,
                               "the card that says the connection is not secure")
                    log = log_of(app)
                    reason = [line for line in log.splitlines()
                              if "the server's certificate is refused: " in line][0]
                    for part in says:
                        self.assertIn(part, reason)
                    self.assertIn("&tls=", log)
                    wait_for_state(s, wid, "offline", 30)
                    # Retry checks again and stays on the card: nothing ever reaches the server
                    # over a connection it did not prove to be its own.
                    time.sleep(1.0)  # the card slides in
                    click(s, retry_button(s, wid)[0])
                    time.sleep(7)  # the first automatic retry has run meanwhile, too
                    self.assertEqual(state(s, wid, save_as="card-insecure-%s.png" %
                                           name.replace(" ", "-")), "offline")
                    self.assertEqual(web.requests, [], "no request reached the server")
                    self.assertIsNone(app.proc.poll())
                finally:
                    web.stop()

    def test_a_page_of_the_application_whose_certificate_turns_bad_gets_the_same_card(self):
        # The window is in the application when its server changes certificate (a proxy put in
        # between): the next page it loads is refused, and the card says why.
        with Session(self) as s:
            s.web.route("/", APP_PAGE)
            app = s.launch(extra_env={"VELTO_LOG": "debug"})
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "app")
            wait_for_state(s, wid, "other", 20)
            s.web.stop()
            cert, key = make_certificate(s.tmp, "proxy", "IP:127.0.0.1", signed=False)
            web = standin(cert, key)
            try:
                web.route("/posts/7", page("<p>a post</p>", title="post"))
                status, _, _ = s.run("--", "velto://posts/7")
                self.assertEqual(status, 0)
                wait_until(lambda: "certificate is refused" in log_of(app), 30, 0.2,
                           "the refused certificate")
                wait_for_state(s, wid, "offline", 30)
                self.assertIn("self-signed", log_of(app))
                self.assertEqual(web.requests, [], "no request reached the server")
            finally:
                web.stop()

    def test_a_network_failure_keeps_the_plain_card(self):
        # A server that answers the probe with an error has a certificate the window trusts:
        # the card stays "Connection Lost", and the window's look at the server sent nothing.
        with Session(self, standin=False) as s:
            server = ProbeServer(500, "text/html", b"<p>error</p>")
            try:
                app = s.launch(extra_env={"VELTO_LOG": "debug"})
                wid = app.wait_for_window()
                wait_for_state(s, wid, "offline", 60)
                time.sleep(2)
                self.assertNotIn("certificate is refused", log_of(app))
                self.assertNotIn("the card now says", log_of(app))
                self.assertEqual(server.requests, [PROBE])
            finally:
                server.stop()


class AutomaticRetryTest(unittest.TestCase):
    def test_the_card_opens_the_application_by_itself_once_the_server_is_back(self):
        # No click, and no word from the network monitor: the server was only restarted.
        with Session(self, standin=False) as s:
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            web = standin()
            try:
                web.route("/", APP_PAGE)
                web.wait_for_report(lambda r: r.get("title") == "app", timeout=30)
                wait_for_state(s, wid, "other", 20)
                self.assertEqual(len([r for r in web.requests if r["path"] == PROBE]), 1)
            finally:
                web.stop()

    def test_the_waits_between_tries_grow(self):
        # A server that answers the check with a page, not an image, counts as away.
        with Session(self) as s:
            s.web.route(PROBE, ("text/html", b"<p>maintenance</p>"))
            app = s.launch()
            wid = app.wait_for_window()
            wait_for_state(s, wid, "offline", 60)
            third = s.web.wait_for_request(PROBE, count=3, timeout=60)
            times = [r["time"] for r in s.web.requests if r["path"] == PROBE]
            first_wait, second_wait = times[1] - times[0], times[2] - times[1]
            self.assertGreater(first_wait, 4.0)  # never more often than once in a few seconds
            self.assertGreater(second_wait, first_wait + 3.0)
            self.assertEqual(third["path"], PROBE)
            self.assertEqual(state(s, wid, save_as="card-trying-again.png"), "offline")
            self.assertEqual([r["path"] for r in s.web.requests if r["path"] != PROBE], [])


# A service worker that keeps the application's first page and answers from it when the server
# cannot be reached; the page says once its copy is kept.
SERVICE_WORKER = b"""
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open('app').then((cache) => cache.addAll(['/'])).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  if (event.request.mode !== 'navigate') return;
  event.respondWith(fetch(event.request).catch(() => caches.match('/')));
});
"""
OFFLINE_APP = page(
    "<p>the web application</p>", title="app",
    script="navigator.serviceWorker.register('/sw.js')"
           ".then(() => navigator.serviceWorker.ready)"
           ".then(() => caches.open('app')).then((cache) => cache.match('/'))"
           ".then((kept) => fetch('/report?kind=kept&kept=' + !!kept))"
           ".catch((e) => fetch('/report?kind=kept&error=' + encodeURIComponent(e)));")


class CachedApplicationTest(unittest.TestCase):
    def test_an_application_kept_by_its_service_worker_opens_without_its_server(self):
        with Session(self) as s:
            s.web.route("/", OFFLINE_APP)
            s.web.route("/sw.js", ("text/javascript", SERVICE_WORKER))
            app = s.launch()
            wid = app.wait_for_window()
            kept = s.web.wait_for_report(lambda r: r.get("kind") == "kept", timeout=60)
            self.assertEqual(kept.get("kept"), "true", kept)
            s.close_window(wid)
            app.wait(30)
            s.web.stop()

            # The server is away: the card offers the kept application at once and, at the
            # first automatic try that fails, opens it.
            again = s.launch(extra_env={"VELTO_LOG": "debug"})
            wid = again.wait_for_window()
            wait_until(lambda: "cached=1" in log_of(again), 60, 0.2, "the card's offer")
            wait_for_state(s, wid, "offline", 30)
            Screen(s, wid, save_as="card-offers-kept-application.png")
            wait_for_state(s, wid, "other", 30)
            Screen(s, wid, save_as="card-kept-application-opened.png")
            self.assertIsNone(again.proc.poll())


if __name__ == "__main__":
    run_tests()
