"""What the program leaves running and how it draws, seen from outside: one web process shows the
splash page and then the web application (none is started beside it, no spare one is kept), and
the renderer choice reaches WebKit's processes, with VELTO_RENDERER overriding it both ways;
drawing with cairo, the program's own process loads no GL driver.

Processes are read from /proc under the program's own process; every wait has a deadline.
"""

import os
import time
import unittest

from harness import Session, page, run_tests, wait_until

APP_PAGE = page("<p>the web application</p>", title="app")
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def web_processes(root):
    """{pid: start time in clock ticks} of the WebKit web processes under root."""
    children, names, starts = {}, {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        pid = int(name)
        children.setdefault(int(fields[1]), []).append(pid)
        names[pid] = stat[stat.index("(") + 1:stat.rindex(")")]
        starts[pid] = int(fields[19])
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if names.get(pid, "").startswith(WEB_PROCESS):
            found[pid] = starts[pid]
        todo.extend(children.get(pid, []))
    return found


def environment(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return dict(item.decode(errors="replace").split("=", 1)
                        for item in f.read().split(b"\0") if b"=" in item)
    except OSError:
        return None


def gl_drivers(pid):
    """The GL drivers (Mesa's *_dri.so, LLVM) mapped into a process."""
    with open("/proc/%d/maps" % pid) as f:
        paths = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return sorted(p for p in paths if p.endswith("_dri.so") or "/libLLVM" in p)


class WebProcessTest(unittest.TestCase):
    def test_one_web_process_from_the_splash_page_to_the_web_application(self):
        with Session(self) as s:
            s.web.route("/", APP_PAGE)
            app = s.launch()
            app.wait_for_window()
            seen = set()

            def loaded():
                seen.update(web_processes(app.proc.pid))
                return any(r.get("title") == "app" for r in s.web.reports)

            wait_until(loaded, 60, 0.05, "the web application")

            def one():
                alive = web_processes(app.proc.pid)
                return set(alive) if len(alive) == 1 else None

            left = wait_until(one, 20, 0.2, "one web process")
            self.assertEqual(seen, left, "the splash page and the web application share one")
            # WebKit would start a spare process a moment after a page has loaded: none comes.
            until = time.monotonic() + 3.0
            while time.monotonic() < until:
                self.assertEqual(set(web_processes(app.proc.pid)), left)
                time.sleep(0.2)
            self.assertIsNone(app.proc.poll())

    def test_renderer_choice_reaches_the_web_processes(self):
        # Xvfb has no GPU: by default GL would run on the CPU, so the program picks cairo.
        cases = [({}, "cairo"), ({"VELTO_RENDERER": "gl"}, None),
                 ({"VELTO_RENDERER": "gl", "GSK_RENDERER": "cairo"}, None),
                 ({"VELTO_RENDERER": "cairo", "GSK_RENDERER": "ngl"}, "cairo")]
        for extra, expected in cases:
            with self.subTest(env=extra), Session(self) as s:
                s.web.route("/", APP_PAGE)
                app = s.launch(extra_env=extra)
                app.wait_for_window()
                s.web.wait_for_report(lambda r: r.get("title") == "app")
                env = wait_until(lambda: [e for e in map(environment,
                                                         web_processes(app.proc.pid)) if e],
                                 20, 0.2, "a web process's environment")
                for e in env:
                    self.assertEqual(e.get("GSK_RENDERER"), expected)
                if expected == "cairo":
                    # Nothing in the program's own process draws with GL then, so no GL driver
                    # is loaded there (WebKit would load Mesa and LLVM to ask EGL for a device).
                    self.assertEqual(gl_drivers(app.proc.pid), [])


if __name__ == "__main__":
    run_tests()
