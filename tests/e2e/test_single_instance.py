"""Single running instance end to end: a second launch folds into the first, a stale socket left
by a killed instance does not block the next launch, and a socket of another user gets nothing."""

import os
import pwd
import signal
import subprocess
import tempfile
import time
import unittest

from harness import Session, page, run_tests, wait_until

SOCKET = "/tmp/com_velto_desktop_si.sock"
OTHER_USER = "velto-e2e-other"

# Run as the other user: listens on the socket path and appends whatever a client sends.
RECORDER = """
import os, socket, sys
path, log = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(8)
open(log + ".ready", "w").close()
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    data = b""
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    with open(log, "ab") as f:
        f.write(b"connection:" + data + b"\\n")
    conn.close()
"""


def map_state(s, wid):
    out = s.x(["xwininfo", "-id", str(wid)], check=False)
    return "IsViewable" in out


def remove_socket():
    try:
        os.unlink(SOCKET)
    except FileNotFoundError:
        pass


def start_app(s):
    s.web.route("/", page("<p>home</p>"))
    app = s.launch()
    wid = app.wait_for_window()
    s.web.wait_for_report(lambda r: r.get("href", "").endswith("/"))
    return app, wid


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        remove_socket()

    def test_second_launch_hands_over_and_first_window_comes_forward(self):
        with Session(self) as s:
            app, wid = start_app(s)
            s.x(["xdotool", "windowminimize", "--sync", str(wid)], check=False)
            wait_until(lambda: not map_state(s, wid), 10, 0.1, "the window to be minimised")

            started = time.monotonic()
            status, out, err = s.run("--", "velto://auth/callback?code=2", timeout=10)
            elapsed = time.monotonic() - started
            self.assertEqual((status, out, err), (0, "", ""))
            self.assertLess(elapsed, 2.0)

            wait_until(lambda: map_state(s, wid), 10, 0.1, "the first window to come forward")
            windows = s.x(["xdotool", "search", "--onlyvisible", "--name", "Velto"], check=False)
            self.assertEqual(len(windows.split()), 1, windows)
            # Two more launches in quick succession: both hand over.
            self.assertEqual(s.run()[0], 0)
            self.assertEqual(s.run()[0], 0)
            self.assertIsNone(app.proc.poll())

    def test_stale_socket_of_a_killed_instance_does_not_block_the_next_launch(self):
        with Session(self) as s:
            first, _ = start_app(s)
            first.proc.send_signal(signal.SIGKILL)
            first.proc.wait(10)
            self.assertTrue(os.path.exists(SOCKET))
            second = s.launch()
            second.wait_for_window()
            # The new instance owns the socket: a further launch hands over to it.
            self.assertEqual(s.run()[0], 0)
            self.assertIsNone(second.proc.poll())

    def test_socket_of_another_user_gets_nothing(self):
        if subprocess.run(["id", OTHER_USER], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", OTHER_USER], check=True)
        folder = tempfile.mkdtemp(prefix="velto-e2e-other-")
        os.chmod(folder, 0o777)
        log = os.path.join(folder, "received")
        script = os.path.join(folder, "recorder.py")
        with open(script, "w") as f:
            f.write(RECORDER)
        # Its own process group, and no share of our output: killing runuser alone would leave
        # the recorder running, holding ctest's pipe open until the test's timeout.
        recorder = subprocess.Popen(["runuser", "-u", OTHER_USER, "--", "python3", script,
                                     SOCKET, log], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(log + ".ready"), 10, 0.1, "the other user's socket")
            self.assertEqual(os.stat(SOCKET).st_uid, pwd.getpwnam(OTHER_USER).pw_uid)
            with Session(self) as s:
                # The launch runs unprotected: its own window, nothing handed over.
                app, _ = start_app(s)
                self.assertIsNone(app.proc.poll())
                time.sleep(0.5)
                received = b""
                if os.path.exists(log):
                    with open(log, "rb") as f:
                        received = f.read()
                self.assertNotIn(b"velto", received)
                self.assertEqual(received.replace(b"connection:\n", b""), b"")
                self.assertEqual(os.stat(SOCKET).st_uid, pwd.getpwnam(OTHER_USER).pw_uid)
                # Once, with the reason: a second window is otherwise all the user sees.
                warning = ("[velto] warning: single-instance: running without single-instance "
                           "protection: another user's process listens on %s (user id %d)\n"
                           % (SOCKET, pwd.getpwnam(OTHER_USER).pw_uid))
                wait_until(lambda: warning in app.output()[1], 10, 0.1, "the warning")
                self.assertEqual(app.output()[1].count("[velto] warning: single-instance:"), 1)
        finally:
            os.killpg(recorder.pid, signal.SIGKILL)
            recorder.wait()
            remove_socket()
            subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    run_tests()
