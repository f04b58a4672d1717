"""End-to-end harness: drives the real program under Xvfb against stand-in servers on 127.0.0.1.

Python 3 standard library only. A test script does:

    from harness import Session, StandIn, run_tests

    class WindowTest(unittest.TestCase):
        def test_something(self):
            with Session(self) as s:
                s.web.route("/", page("<p>hello</p>"))
                app = s.launch()
                win = app.wait_for_window()
                ...

    if __name__ == "__main__":
        run_tests()

Every script is run by ctest as `python3 test_x.py --binary B --origin O --ca CA ...` (see
tests/e2e/CMakeLists.txt for every argument; they are in harness.ARGS).
As root, the script first re-executes itself in private network and mount namespaces (its own
127.0.0.1 and /tmp; see _enter_private_namespaces), so concurrent runs never share the fixed
ports or the single-instance socket. Then it re-executes inside `dbus-run-session` with a private
session bus whose
configuration has no service directories (so no portal or accessibility daemon is ever activated).
Each Session starts its own Xvfb (display chosen by Xvfb) and openbox, a fresh HOME and XDG
folders, and the stand-in web application on the port of the compiled-in origin; on failure it
saves a screenshot of the screen and the program's output into the artifacts folder.
"""

import argparse
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

ARGS = None  # parsed command line, set by run_tests()

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a true value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def page(body, title="Stand-in", script=""):
    """An HTML page that reports, once loaded, what it sees back to the stand-in (/report)."""
    report = (
        "<script>"
        "addEventListener('load', () => {"
        " const q = new URLSearchParams({href: location.href, ua: navigator.userAgent,"
        " history: String(history.length), title: document.title});"
        " fetch('/report?' + q.toString()).catch(() => {});"
        "});" + script + "</script>"
    )
    html = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title>"
            + report + "</head><body>" + body + "</body></html>")
    return ("text/html; charset=utf-8", html.encode())


# A 1x1 transparent PNG: what the splash page's reachability probe loads.
PNG_1X1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082")


def _bind_with_patience(make, timeout=180.0):
    """The stand-ins' ports are fixed (they are compiled into the program); another test run on
    the machine may hold one for a while. Wait for it rather than fail."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return make()
        except OSError as e:
            if e.errno != 98 or time.monotonic() > deadline:  # EADDRINUSE
                raise
            time.sleep(1.0)


class StandIn:
    """A stand-in HTTPS server on 127.0.0.1 that logs every request with its User-Agent.

    Routes map a path (without query) to (content type, body bytes) or to a callable taking the
    request handler and returning such a pair; a third member, a list of (name, value) pairs, adds
    response headers (Set-Cookie, Content-Disposition). Unknown paths answer 404. GET /report records its
    query as a report (a dict of the page's observations). A callable that answers the request
    itself returns None.
    """

    def __init__(self, port, certfile, keyfile, cacheable=False):
        # Pages answer with `Cache-Control: no-store` unless `cacheable`: that keeps every test's
        # view of the stand-in fresh, and also keeps HTTPS pages out of WebKit's back-forward cache.
        self.requests = []  # dicts: method, path, query, user_agent
        self.reports = []
        self.routes = {"/favicon-32x32.png": ("image/png", PNG_1X1)}
        self.cond = threading.Condition()
        self.connections = set()
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with standin.cond:
                    standin.connections.add(self.connection)

            def finish(self):
                with standin.cond:
                    standin.connections.discard(self.connection)
                super().finish()

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                with standin.cond:
                    standin.requests.append({
                        "method": "GET", "path": parsed.path, "query": parsed.query,
                        "user_agent": self.headers.get("User-Agent"),
                        "cache_control": self.headers.get("Cache-Control"),
                        "cookie": self.headers.get("Cookie"),
                        "time": time.monotonic(),
                    })
                    if parsed.path == "/report":
                        standin.reports.append(
                            dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)))
                    standin.cond.notify_all()
                if parsed.path == "/report":
                    return self.answer(204, "text/plain", b"")
                route = standin.routes.get(parsed.path)
                if route is None:
                    return self.answer(404, "text/plain", b"not found")
                if callable(route):
                    route = route(self)
                    if route is None:  # the route answered itself (a redirect, say)
                        return
                self.answer(200, route[0], route[1], route[2] if len(route) > 2 else ())

            def answer(self, status, content_type, body, headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                if not cacheable:
                    self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        self.server = _bind_with_patience(lambda: http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), Handler))
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certfile, keyfile)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        """Stops listening and ends the open connections too: a client must not be answered
        on a kept-alive connection by a server that is gone."""
        self.server.shutdown()
        self.server.server_close()
        with self.cond:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def route(self, path, response):
        self.routes[path] = response

    def wait_for_request(self, path, timeout=30.0, count=1):
        """Waits until `count` requests for path have arrived; returns the last."""
        with self.cond:
            ok = self.cond.wait_for(
                lambda: len([r for r in self.requests if r["path"] == path]) >= count, timeout)
            if not ok:
                raise AssertionError("no request for %s (seen: %s)" %
                                     (path, [r["path"] for r in self.requests]))
            return [r for r in self.requests if r["path"] == path][count - 1]

    def wait_for_report(self, predicate=lambda r: True, timeout=30.0, after=0):
        """Waits for a report (index >= after) that satisfies predicate; returns it."""
        with self.cond:
            def find():
                for r in self.reports[after:]:
                    if predicate(r):
                        return r
                return None
            if not self.cond.wait_for(lambda: find() is not None, timeout):
                raise AssertionError("no matching report (seen: %s)" % self.reports)
            return find()


class App:
    """The launched program."""

    def __init__(self, session, proc, stdout_path, stderr_path):
        self.session = session
        self.proc = proc
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def wait_for_window(self, timeout=30.0):
        """The X window id of the program's visible top-level window."""
        def find():
            out = self.session.x(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(self.proc.pid)], check=False)
            ids = [line for line in out.split() if line.strip()]
            for wid in ids:
                geo = self.session.geometry(wid)
                if geo and geo["width"] > 200:
                    return wid
            return None
        return wait_until(find, timeout, 0.2, "the program's window")

    def wait(self, timeout=30.0):
        return self.proc.wait(timeout)

    def output(self):
        with open(self.stdout_path) as out, open(self.stderr_path) as err:
            return out.read(), err.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Session:
    """One display, window manager, home folder and stand-in web application."""

    def __init__(self, test, standin=True, window_manager=True):
        self.test = test
        self.want_standin = standin
        self.want_wm = window_manager
        self.procs = []
        self.apps = []
        self.web = None

    # --- set-up and tear-down ---------------------------------------------------------------

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="velto-e2e-")
        self.env = self._environment()
        try:
            self._start_display()
            if self.want_wm:
                self._start_window_manager()
            if self.want_standin:
                ca = ARGS.ca
                self.web = StandIn(origin_port(ARGS.origin), ca,
                                   os.path.join(os.path.dirname(ca), "ca.key")).start()
        except BaseException:
            self._teardown(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        failed = exc_type is not None
        self._teardown(failed)
        return False

    def _environment(self):
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "DBUS_SESSION_BUS_ADDRESS")}
        for name in ("home", "config", "data", "cache", "state", "runtime"):
            os.makedirs(os.path.join(self.tmp, name), mode=0o700)
        env.update({
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_STATE_HOME": os.path.join(self.tmp, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        # For a sanitizer build (harmless otherwise): stop at the first report, with its stack.
        # Leak detection is off for the program under the harness, for two reasons. Its tracer
        # stops every thread with ptrace at exit and crashed there (exit status 1 after a clean
        # close); and what it would find in the window process are GTK's, GLib's and WebKit's
        # allocations for the life of the process, which nobody frees at exit. Leaks in our own
        # code are caught by the unit tests, which run under the asan preset with leak detection.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                                     "detect_leaks=0"]))
        ubsan = [os.environ.get("UBSAN_OPTIONS", ""), "print_stacktrace=1", "halt_on_error=1"]
        if ARGS.source_dir:
            ubsan.append("suppressions=" + os.path.join(ARGS.source_dir, "tests", "sanitizers",
                                                         "ubsan.supp"))
        env["UBSAN_OPTIONS"] = ":".join(filter(None, ubsan))
        return env

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        wait_until(lambda: self.x(["xdpyinfo"], check=False), 10, 0.1, "Xvfb")

    def _start_window_manager(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        wait_until(lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                  check=False), 10, 0.1, "openbox")

    def _teardown(self, failed):
        if failed:
            self._save_artifacts()
        for app in self.apps:
            app.stop()
        if self.web:
            self.web.stop()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _save_artifacts(self):
        try:
            os.makedirs(ARGS.artifacts, exist_ok=True)
            stem = os.path.join(ARGS.artifacts, self.test.id().split(".")[-1])
            if getattr(self, "display", None):
                subprocess.run(["import", "-display", self.display, "-window", "root",
                                stem + ".png"], timeout=20, env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i, app in enumerate(self.apps):
                shutil.copy(app.stdout_path, "%s.app%d.stdout" % (stem, i))
                shutil.copy(app.stderr_path, "%s.app%d.stderr" % (stem, i))
            if self.web:
                with open(stem + ".requests.json", "w") as f:
                    json.dump({"requests": self.web.requests, "reports": self.web.reports}, f,
                              indent=1)
            sys.stderr.write("e2e: artifacts saved as %s.*\n" % stem)
        except Exception as e:  # the artifacts must never hide the failure itself
            sys.stderr.write("e2e: could not save artifacts: %s\n" % e)

    # --- driving ----------------------------------------------------------------------------

    def launch(self, *args, extra_env=None):
        n = len(self.apps)
        stdout_path = os.path.join(self.tmp, "app%d.stdout" % n)
        stderr_path = os.path.join(self.tmp, "app%d.stderr" % n)
        env = dict(self.env)
        env.update(extra_env or {})
        with open(stdout_path, "w") as out, open(stderr_path, "w") as err:
            proc = subprocess.Popen([ARGS.binary, *args], env=env, stdout=out, stderr=err,
                                    cwd=self.env["HOME"])
        app = App(self, proc, stdout_path, stderr_path)
        self.apps.append(app)
        return app

    def run(self, *args, timeout=30):
        """Runs the program to completion; returns (status, stdout, stderr)."""
        done = subprocess.run([ARGS.binary, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout, cwd=self.env["HOME"])
        return done.returncode, done.stdout, done.stderr

    def x(self, argv, check=True):
        """Runs an X client on this display; returns its standard output."""
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        if check and done.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), done.stderr.strip()))
        return done.stdout if done.returncode == 0 else ""

    def geometry(self, wid):
        """{x, y, width, height} of a window (absolute position of its client area)."""
        out = self.x(["xwininfo", "-id", str(wid)], check=False)
        fields = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("width", "Width"), ("height", "Height")):
            m = re.search(r"^\s*" + re.escape(name) + r":\s+(-?\d+)", out, re.M)
            if not m:
                return None
            fields[key] = int(m.group(1))
        return fields

    def bar_buttons(self, wid, top, bottom):
        """The buttons in rows top..bottom (window coordinates) of one of the window's own bars,
        as (left, right) column spans ordered from the right edge. No accessibility bus runs
        here, so the widgets are found on screen: a button's sides are the only vertical lines in
        a bar that are taller than its text. A column counts where it differs from its row's
        most common colour (the bar's background) for `tall` rows on end; two such lines, taken
        from the right, make a button, as bars pack their buttons to the right. The outermost
        `frame` columns hold the window's own border, and a bar's padding keeps its buttons
        farther in."""
        geo = self.geometry(wid)
        height = bottom - top
        shot = subprocess.run(
            ["import", "-display", self.display, "-window", "root", "-crop",
             "%dx%d+%d+%d" % (geo["width"], height, geo["x"], geo["y"] + top), "-depth", "8",
             "ppm:-"],
            env=self.env, capture_output=True, timeout=20).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot)
        if not m:
            return []
        width, rows = int(m.group(1)), int(m.group(2))
        pixels = shot[m.end():]
        tall, frame = 20, 8
        run = [0] * width
        longest = [0] * width
        for y in range(rows):
            row = [pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] for x in range(width)]
            common = max(set(row), key=row.count)
            for x, pixel in enumerate(row):
                near = sum(abs(a - b) for a, b in zip(pixel, common)) < 48
                run[x] = 0 if near else run[x] + 1
                longest[x] = max(longest[x], run[x])
        lines, x = [], frame
        while x < width - frame:
            if longest[x] >= tall:
                start = x
                while x + 1 < width - frame and longest[x + 1] >= tall:
                    x += 1
                lines.append((start, x))
            x += 1
        lines.reverse()
        return [(lines[i + 1][0], lines[i][1]) for i in range(0, len(lines) - 1, 2)]

    def key(self, wid, *keys):
        self.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.x(["xdotool", "key", "--clearmodifiers", *keys])

    def resize(self, wid, width, height):
        self.x(["xdotool", "windowsize", "--sync", str(wid), str(width), str(height)],
               check=False)

    def close_window(self, wid):
        """Closes the window the way a user does: openbox's Close (Alt+F4), which asks the
        program politely (WM_DELETE_WINDOW) instead of destroying its window under it."""
        self.key(wid, "alt+F4")

    def screen_size(self):
        out = self.x(["xdpyinfo"])
        m = re.search(r"dimensions:\s+(\d+)x(\d+)", out)
        return int(m.group(1)), int(m.group(2))


def origin_port(origin):
    return urllib.parse.urlsplit(origin).port or 443


def _enter_private_namespaces():
    """Runs this script again in its own network and mount namespaces, where 127.0.0.1 and /tmp
    are its own: the stand-ins' fixed ports and the machine-wide single-instance socket in /tmp
    then never meet another test run, and nothing can reach beyond loopback. Needs root; without
    it (or without unshare) the script runs in the machine's namespaces."""
    if os.environ.get("VELTO_E2E_NS"):
        if os.environ["VELTO_E2E_NS"] == "entered":
            _private_tmp()
            _loopback_up()
            os.environ["VELTO_E2E_NS"] = "ready"
        return
    if os.geteuid() != 0 or not shutil.which("unshare") or subprocess.run(
            ["unshare", "--mount", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        os.environ["VELTO_E2E_NS"] = "none"
        return
    env = dict(os.environ, VELTO_E2E_NS="entered")
    done = subprocess.run(["unshare", "--mount", "--net", "--fork", "--",
                           sys.executable, *sys.argv], env=env)
    sys.exit(done.returncode)


def _private_tmp():
    """Mounts a fresh /tmp. A checkout or build under /tmp (as a CI clone may be) would vanish
    behind it, so each folder of the run that lies there is bound back at the same path; two runs
    from builds under /tmp then share nothing else there, not even the single-instance socket."""
    keep = _folders_under_tmp()
    # Opened before the new /tmp hides them, and bound back from the descriptors afterwards.
    held = [(path, os.open(path, os.O_PATH | os.O_DIRECTORY)) for path in keep]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    for path, fd in held:
        os.makedirs(path, exist_ok=True)
        _bind(f"/proc/self/fd/{fd}", path)
        os.close(fd)


def _folders_under_tmp():
    """The folders of this run that lie under /tmp: the source and build folders, and the folder
    of any other path the run was given outside both; none of them inside another."""
    # A file directly in /tmp (a CA file, say) is not bound back: the run makes its test
    # certificate anew at its start, in the private /tmp.
    def under_tmp(path):
        return path.startswith("/tmp/")

    folders = [os.path.realpath(p) for p in (ARGS.source_dir, ARGS.binary_dir) if p]
    folders += [os.path.dirname(os.path.realpath(p))
                for p in (sys.argv[0], ARGS.binary, ARGS.ca, ARGS.make_cert) if p]
    if ARGS.artifacts:
        os.makedirs(ARGS.artifacts, exist_ok=True)
        folders.append(os.path.realpath(ARGS.artifacts))
    # One that does not exist yet (the CA's, before its first run) is made in the private /tmp.
    folders = sorted({p for p in folders if under_tmp(p) and os.path.isdir(p)})
    return [p for p in folders if not any(p.startswith(q + "/") for q in folders)]


def _bind(source, target):
    import ctypes
    import ctypes.util
    ms_bind, ms_rec = 4096, 16384
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    if libc.mount(source.encode(), target.encode(), None, ms_bind | ms_rec, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"bind {source} on {target}: {os.strerror(error)}")


def _loopback_up():
    import fcntl
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(sock, siocgifflags, request))[1]
        fcntl.ioctl(sock, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


def _reexec_in_session_bus():
    """Runs this script again inside a private session bus that activates no services."""
    if os.environ.get("VELTO_E2E_BUS"):
        return
    bus_dir = tempfile.mkdtemp(prefix="velto-e2e-bus-")
    config = os.path.join(bus_dir, "session.conf")
    with open(config, "w") as f:
        f.write(DBUS_CONFIG.format(dir=bus_dir))
    env = dict(os.environ, VELTO_E2E_BUS=bus_dir)
    done = subprocess.run(["dbus-run-session", "--config-file=" + config, "--",
                           sys.executable, *sys.argv], env=env)
    shutil.rmtree(bus_dir, ignore_errors=True)
    sys.exit(done.returncode)


def run_tests():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--origin", required=True, help="the compiled-in web application origin")
    parser.add_argument("--staging-origin", default="")
    parser.add_argument("--update-host", default="")
    parser.add_argument("--source-dir", default="")
    parser.add_argument("--binary-dir", default="")
    parser.add_argument("--ca", required=True, help="the test certificate (key beside it)")
    parser.add_argument("--make-cert", required=True, help="tests/e2e/make_test_cert")
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    _enter_private_namespaces()
    _reexec_in_session_bus()
    subprocess.run([ARGS.make_cert, ARGS.ca], check=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
