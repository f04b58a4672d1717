"""On a Wayland session the renderer is chosen by what EGL says on the Wayland display, as on X11:
a machine with a render node whose compositor gives GL only in software gets the cairo renderer.

The compositor is a real one from Debian, sway with its headless backend, run as an unprivileged
user and drawing with pixman (so it offers clients no GPU buffers and Mesa's EGL on its display is
the software driver). This machine has no render node: the program is started in a mount namespace
of its own whose /dev has one more entry, an empty /dev/dri/renderD128, which is all the rule
looks for before it asks EGL."""

import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import App, Session, page, run_tests, wait_until

# Runs the rest of its arguments with /dev seen through an overlay that adds the render node; the
# mounts below /dev (ptys, shared memory) are carried over.
WITH_RENDER_NODE = r"""
set -e
scratch=$(mktemp -d)
mount -t tmpfs tmpfs "$scratch"
mkdir -p "$scratch/upper/dri" "$scratch/work" "$scratch/old"
: > "$scratch/upper/dri/renderD128"
mount --rbind /dev "$scratch/old"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$scratch/upper,workdir=$scratch/work" /dev
for sub in pts shm mqueue; do
  if [ -d "$scratch/old/$sub" ] && mountpoint -q "$scratch/old/$sub"; then
    mount --rbind "$scratch/old/$sub" "/dev/$sub"
  fi
done
exec "$@"
"""


def start_sway(s):
    """A headless sway as `nobody`; returns the name of its Wayland socket in the session's
    XDG_RUNTIME_DIR (where WebKit's sandbox looks for it, to hand it to the web processes)."""
    folder = tempfile.mkdtemp(prefix="velto-sway-")
    s.test.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    nobody = pwd.getpwnam("nobody")
    os.chown(runtime, nobody.pw_uid, nobody.pw_gid)
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution 1920x1080\n")
    os.chmod(config, 0o644)
    sway = subprocess.Popen(
        ["runuser", "-u", "nobody", "--", "env", "-i", "PATH=/usr/bin:/bin",
         "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
         "WLR_RENDERER=pixman", "sway", "-c", config],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.procs.append(sway)

    def socket():
        names = [n for n in os.listdir(runtime) if n.startswith("wayland-")
                 and not n.endswith(".lock")]
        return os.path.join(runtime, names[0]) if names else None
    found = wait_until(socket, 20, 0.1, "sway's Wayland socket")
    os.link(found, os.path.join(s.env["XDG_RUNTIME_DIR"], "wayland-sway"))
    return "wayland-sway"


class WaylandRenderingTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("sway") and shutil.which("runuser"),
                         "sway is not installed (scripts/bootstrap)")
    def test_software_gl_on_the_wayland_display_means_cairo(self):
        with Session(self, window_manager=False) as s:
            wayland = start_sway(s)
            s.web.route("/", page("<p>on Wayland</p>", title="on Wayland"))
            env = dict(s.env, GDK_BACKEND="wayland", WAYLAND_DISPLAY=wayland, VELTO_LOG="debug")
            stdout_path = os.path.join(s.tmp, "app0.stdout")
            stderr_path = os.path.join(s.tmp, "app0.stderr")
            with open(stdout_path, "w") as out, open(stderr_path, "w") as err:
                proc = subprocess.Popen(
                    ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     WITH_RENDER_NODE, "sh", harness.ARGS.binary], env=env, stdout=out, stderr=err,
                    cwd=env["HOME"])
            app = App(s, proc, stdout_path, stderr_path)
            s.apps.append(app)

            # The page is reached on the Wayland display.
            s.web.wait_for_report(lambda r: r.get("title") == "on Wayland", timeout=60)
            lines = app.output()[1].splitlines()
            driver = [line for line in lines if "EGL driver:" in line]
            choice = [line for line in lines if line.startswith("[velto] rendering: ")
                      and "EGL driver" not in line]
            self.assertTrue(driver, "EGL was not asked on the Wayland display: %s" % lines)
            self.assertRegex(driver[0], "swrast|llvmpipe|softpipe")
            self.assertEqual(len(choice), 1, lines)
            self.assertIn("cairo", choice[0])
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
