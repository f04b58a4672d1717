"""Self-update end to end: an installed 0.1.1 application folder made by scripts/package, and a
stand-in update server on the compiled-in update host serving 0.1.2 signed with the test key.

The 0.1.2 package holds the same program with its version text changed to 0.1.2, as a release
build of the next version would be, so that after the restart the program no longer finds a
newer version."""

import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import App, Session, StandIn, page, run_tests, wait_until

ARCHIVE = "velto-desktop-0.1.2-linux-x86_64.tar.gz"

# The web application installing the offered update itself, reporting the updater's state before,
# while the bytes arrive, and after.
INSTALLING_PAGE = r"""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', async () => {
  const updater = window.__VELTO__.updater;
  const out = {phase: 'installed', before: await updater.state()};
  try {
    const update = await updater.check();
    let during = null;
    await update.downloadAndInstall((event) => {
      if (event.event === 'Started') during = updater.state();
    });
    out.during = await during;
    out.after = await updater.state();
  } catch (error) { out.error = String(error); }
  send(out);
});
"""


def package(binary, version, out, metainfo=None):
    extra = ["--metainfo", metainfo] if metainfo else []
    subprocess.run([os.path.join(harness.ARGS.source_dir, "scripts", "package"), *extra,
                    "--binary", binary, "--version", version, "--notes", "Faster start-up.",
                    "--key", os.path.join(harness.ARGS.source_dir, "tests", "keys", "test.key"),
                    "--url-base", "https://%s/downloads" % harness.ARGS.update_host,
                    "--out", out, "--no-deb"], check=True, capture_output=True)


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = self.enterContext(_TempDir())
        # The installed application: version 0.1.1 as built.
        package(harness.ARGS.binary, "0.1.1", os.path.join(self.tmp, "v011"))
        self.install = os.path.join(self.tmp, "apps", "Velto")
        os.makedirs(os.path.dirname(self.install))
        shutil.move(os.path.join(self.tmp, "v011", "Velto"), self.install)
        # The published 0.1.2.
        build = os.path.join(self.tmp, "build-0.1.2")
        os.makedirs(build)
        for name in ("velto-desktop", "velto-desktop-ui.so"):
            source = os.path.join(os.path.dirname(harness.ARGS.binary), name)
            if not os.path.exists(source):
                continue
            with open(source, "rb") as f:
                program = f.read()
            self.assertIn(b"0.1.1", program)
            with open(os.path.join(build, name), "wb") as f:
                f.write(program.replace(b"0.1.1", b"0.1.2"))
            os.chmod(os.path.join(build, name), 0o755)
        # Its metainfo names it as its newest release, as the source of 0.1.2 would.
        with open(os.path.join(harness.ARGS.source_dir, "packaging",
                               "com.velto.desktop.metainfo.xml"), encoding="utf-8") as f:
            metainfo = f.read().replace(
                "<releases>", '<releases>\n    <release version="0.1.2" date="2026-12-31"/>', 1)
        with open(os.path.join(build, "com.velto.desktop.metainfo.xml"), "w",
                  encoding="utf-8") as f:
            f.write(metainfo)
        published = os.path.join(self.tmp, "v012")
        package(os.path.join(build, "velto-desktop"), "0.1.2", published,
                os.path.join(build, "com.velto.desktop.metainfo.xml"))
        with open(os.path.join(published, "latest.json"), "rb") as f:
            self.manifest = f.read()
        with open(os.path.join(published, ARCHIVE), "rb") as f:
            self.archive = f.read()

    def start_update_server(self, archive):
        ca = harness.ARGS.ca
        server = StandIn(harness.origin_port("https://" + harness.ARGS.update_host), ca,
                         os.path.join(os.path.dirname(ca), "ca.key")).start()
        self.addCleanup(server.stop)
        server.route("/downloads/latest.json", ("application/json", self.manifest))
        server.route("/downloads/" + ARCHIVE, ("application/octet-stream", archive))
        return server

    def launch_installed(self, session):
        n = len(session.apps)
        out = os.path.join(session.tmp, "installed%d.stdout" % n)
        err = os.path.join(session.tmp, "installed%d.stderr" % n)
        with open(out, "w") as o, open(err, "w") as e:
            proc = subprocess.Popen([os.path.join(self.install, "velto-desktop")],
                                    env=session.env, stdout=o, stderr=e, cwd=session.env["HOME"])
        app = App(session, proc, out, err)
        session.apps.append(app)
        return app

    def installed_version(self):
        with open(os.path.join(self.install, ".velto-app")) as f:
            return f.read().split()[1]

    @staticmethod
    def prompt(session, timeout=30.0):
        def find():
            out = session.x(["xdotool", "search", "--onlyvisible", "--name", "^Update available$"],
                            check=False)
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(find, timeout, 0.2, "the update prompt") if timeout else find()

    @staticmethod
    def downloads(server):
        return [r for r in server.requests if r["path"] == "/downloads/" + ARCHIVE]

    @staticmethod
    def checks(server):
        return [r for r in server.requests if r["path"] == "/downloads/latest.json"]

    def test_escape_downloads_nothing(self):
        server = self.start_update_server(self.archive)
        with Session(self) as s:
            app = self.launch_installed(s)
            app.wait_for_window()
            dialog = self.prompt(s)
            s.key(dialog, "Escape")
            wait_until(lambda: self.prompt(s, timeout=0) is None, 10, 0.2, "the prompt to close")
            time.sleep(3)
            self.assertEqual(self.downloads(server), [])
            self.assertIsNone(app.proc.poll())
            self.assertEqual(self.installed_version(), "0.1.1")

    def test_ok_installs_and_restarts_into_the_new_version(self):
        server = self.start_update_server(self.archive)
        with Session(self) as s:
            app = self.launch_installed(s)
            app.wait_for_window()
            dialog = self.prompt(s)
            s.key(dialog, "Return")
            wait_until(lambda: self.downloads(server), 30, 0.2, "the download")
            wait_until(lambda: self.installed_version() == "0.1.2", 30, 0.2, "the installation")
            # The same process is replaced by the installed program, which checks again.
            wait_until(lambda: len(self.checks(server)) >= 2, 60, 0.2, "the relaunch's check")
            self.assertIsNone(app.proc.poll())
            exe = os.readlink("/proc/%d/exe" % app.proc.pid)
            self.assertEqual(exe, os.path.join(self.install, "velto-desktop"))
            with open(exe, "rb") as f:
                program = f.read()
            self.assertIn(b"0.1.2", program)
            self.assertNotIn(b"0.1.1", program)
            app.wait_for_window()
            time.sleep(3)
            self.assertIsNone(self.prompt(s, timeout=0), "a second prompt appeared")
            self.assertEqual(len(self.downloads(server)), 1)
            leftovers = [n for n in os.listdir(os.path.dirname(self.install)) if n != "Velto"]
            self.assertEqual(leftovers, [])

    def test_a_page_install_offers_the_restart_and_tells_the_state(self):
        server = self.start_update_server(self.archive)
        with Session(self) as s:
            s.web.route("/", page("<p>feed</p>", script=INSTALLING_PAGE))
            app = self.launch_installed(s)
            app.wait_for_window()
            # The start-up offer is declined: the page installs instead. A key sent while the
            # machine is busy can miss the dialog, so press it until the dialog has gone.
            def declined():
                dialog = self.prompt(s, timeout=0)
                if dialog is None:
                    return True
                s.key(dialog, "Escape")
                return False
            self.prompt(s)
            wait_until(declined, 30, 1.0, "the start-up offer to close")
            report = s.web.wait_for_report(lambda r: r.get("phase") == "installed", 90)
            self.assertNotIn("error", report)
            self.assertEqual((report.get("before"), report.get("after")), ("idle", "installed"),
                             report)
            # Asked when the download starts; a small package on loopback may already be in place
            # by the time the answer is made.
            self.assertIn(report.get("during"), ("downloading", "installed"), report)
            self.assertEqual(self.installed_version(), "0.1.2")
            self.assertIsNone(app.proc.poll(), "the old version keeps running until asked")

            def offer():
                out = s.x(["xdotool", "search", "--onlyvisible", "--name", "^Update installed$"],
                          check=False)
                ids = out.split()
                return ids[0] if ids else None
            checks = len(self.checks(server))
            s.key(wait_until(offer, 30, 0.2, "the restart offer"), "Return")
            # "Restart now": the same process becomes the installed 0.1.2, which checks again.
            wait_until(lambda: len(self.checks(server)) > checks, 60, 0.2, "the relaunch's check")
            self.assertIsNone(app.proc.poll())
            with open(os.readlink("/proc/%d/exe" % app.proc.pid), "rb") as f:
                self.assertNotIn(b"0.1.1", f.read())

    def test_tampered_package_installs_nothing(self):
        tampered = bytearray(self.archive)
        tampered[len(tampered) // 2] ^= 1
        server = self.start_update_server(bytes(tampered))
        with Session(self) as s:
            app = self.launch_installed(s)
            app.wait_for_window()
            dialog = self.prompt(s)
            s.key(dialog, "Return")
            wait_until(lambda: self.downloads(server), 30, 0.2, "the download")

            def notice():
                out = s.x(["xdotool", "search", "--onlyvisible", "--name", "^Update failed$"],
                          check=False)
                return out.split()
            wait_until(notice, 30, 0.2, "the failure notice")
            self.assertIsNone(app.proc.poll())
            self.assertEqual(self.installed_version(), "0.1.1")
            self.assertEqual(len(self.checks(server)), 1)
            self.assertEqual(sorted(os.listdir(os.path.dirname(self.install))), ["Velto"])


class _TempDir:
    def __enter__(self):
        import tempfile
        self.path = tempfile.mkdtemp(prefix="velto-e2e-update-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


if __name__ == "__main__":
    run_tests()
