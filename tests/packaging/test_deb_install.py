"""The .deb installed into this machine with dpkg, used as a desktop uses it, and removed again.

Needs root and dpkg; exits 77 (skipped) without them, or when a velto-desktop package is already
installed (it is never replaced or removed here). Installs and removes within the test; ctest runs
it alone (RUN_SERIAL). Nothing is launched but `velto-desktop --version`, so no window opens."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import support
from support import run

PACKAGE = "velto-desktop"
SKIP = 77


def package_status():
    proc = subprocess.run(["dpkg-query", "--show", "--showformat=${db:Status-Status}", PACKAGE],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc.stdout.strip() if proc.returncode == 0 else "not-installed"


def dpkg(test, *args):
    """dpkg, waiting out another package manager's lock (other work on this machine may be
    installing packages) for up to two minutes."""
    deadline = time.monotonic() + 120
    while True:
        status, out = run(test, ["dpkg"] + list(args), ok=False)
        if status == 0:
            return out
        if "lock" not in out or time.monotonic() > deadline:
            test.fail("dpkg %s failed (%d):\n%s" % (" ".join(args), status, out))
        time.sleep(2)


class DebInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velto-deb-install-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_install_use_and_remove(self):
        version = support.program_version(support.ARGS.binary)
        out = os.path.join(self.tmp, "out")
        run(self, [os.path.join(support.ARGS.source_dir, "scripts/package"),
                   "--binary", support.ARGS.binary, "--version", version,
                   "--key", os.path.join(support.ARGS.source_dir, "tests/keys/test.key"),
                   "--url-base", "https://127.0.0.1:1/downloads", "--out", out])
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)

        # From here on the machine is changed: whatever fails, the package goes again.
        self.addCleanup(self.remove_if_installed)
        dpkg(self, "--install", os.path.join(out, debs[0]))
        self.assertEqual(package_status(), "installed")
        files = [line for line in dpkg(self, "--listfiles", PACKAGE).splitlines() if line]

        with self.subTest("installed files"):
            support.check_integration_tree(self, "/", "/usr")
            run(self, ["dpkg", "--verify", PACKAGE])

        with self.subTest("runs from the installed path"):
            out = run(self, ["/usr/bin/velto-desktop", "--version"])[1]
            self.assertEqual(out.strip(), "Velto " + version)
            # The updater acts only on a folder with the marker; the package has none.
            self.assertFalse(os.path.exists("/usr/lib/velto-desktop/.velto-app"))

        with self.subTest("velto: handler registered by the desktop database trigger"):
            self.assertIn("%s=%s;" % (support.SCHEME, support.DESKTOP_FILE),
                          self.mimeinfo_cache())
            self.assertEqual(self.xdg_default_handler(), support.DESKTOP_FILE)

        cache = "/usr/share/icons/hicolor/icon-theme.cache"
        if shutil.which("gtk-update-icon-cache"):
            with self.subTest("icons in the hicolor cache by its trigger"):
                with open(cache, "rb") as f:
                    self.assertIn(b"com.velto.desktop", f.read())

        dpkg(self, "--purge", PACKAGE)
        self.assertEqual(package_status(), "not-installed")
        # Every file and link of the package is gone, and so are the folders only it had.
        left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
        left += [d for d in ("/usr/lib/velto-desktop", "/usr/share/doc/velto-desktop")
                 if os.path.lexists(d)]
        self.assertEqual(left, [])
        self.assertNotIn(support.SCHEME + "=", self.mimeinfo_cache())
        if shutil.which("gtk-update-icon-cache") and os.path.exists(cache):
            with open(cache, "rb") as f:
                self.assertNotIn(b"com.velto.desktop", f.read())

    def remove_if_installed(self):
        if package_status() != "not-installed":
            subprocess.run(["dpkg", "--purge", PACKAGE], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    @staticmethod
    def mimeinfo_cache():
        try:
            with open("/usr/share/applications/mimeinfo.cache", encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def xdg_default_handler(self):
        # A private user and configuration so that only the installed applications folder
        # answers, not a choice someone made on this machine.
        home = os.path.join(self.tmp, "home")
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(home)
        os.makedirs(empty)
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CONFIG_DIRS": empty,
               "XDG_DATA_DIRS": "/usr/share", "XDG_CURRENT_DESKTOP": "", "DESKTOP_SESSION": "",
               "KDE_FULL_SESSION": "", "GNOME_DESKTOP_SESSION_ID": ""}
        return run(self, ["xdg-mime", "query", "default", support.SCHEME], env=env)[1].strip()


def precondition():
    if os.geteuid() != 0:
        return "needs root: installs a .deb into this machine"
    for tool in ("dpkg", "dpkg-deb", "dpkg-query"):
        if not shutil.which(tool):
            return "%s is missing" % tool
    if package_status() != "not-installed":
        return ("a %s package is already installed here (%s); not touching it "
                "(dpkg --purge %s to let this test run)" % (PACKAGE, package_status(), PACKAGE))
    return None


if __name__ == "__main__":
    reason = precondition()
    if reason:
        print("SKIP: " + reason)
        sys.exit(SKIP)
    support.main()
