"""The keys of any window that holds web pages: Reload (F5, Ctrl+R), Force Reload (Ctrl+Shift+R),
the find bar (Ctrl+F, Enter, Shift+Enter, Escape), Print (Ctrl+P), and Back/Forward on
Alt+Left/Alt+Right and on the mouse's back and forward buttons (X11 buttons 8 and 9)."""

import unittest

from harness import Session, page, run_tests, wait_until

# Reports every load of the page; the stand-in serves it with no-store, so each reload is a
# request.
RELOAD_PAGE = page("<p>reload me</p>", title="reload")

# Three matches of the needle; the page reports which span holds the selection whenever it
# changes (a find moves the selection to the match), and each key that reaches it.
FIND_PAGE = page(
    "<p><span id='m1'>needle</span> hay <span id='m2'>needle</span> hay hay "
    "<span id='m3'>needle</span></p>",
    title="find",
    script="""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  const node = s.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode
                                                             : s.anchorNode.parentElement);
  send({kind: 'selection', text: s.toString(), within: node ? node.id : ''});
});
addEventListener('keydown', (e) => send({kind: 'key', key: e.key}));
addEventListener('blur', () => send({kind: 'blur'}));
""")

# /first moves on to /second once per session; both report each load.
HISTORY_SCRIPT = """
addEventListener('load', () => {
  if (location.pathname === '/first' && !sessionStorage.getItem('moved')) {
    sessionStorage.setItem('moved', '1');
    setTimeout(() => { location.href = '/second'; }, 200);
  }
});
"""


# A page whose application menu claims the client's keys: Reload's two, Back's, Quit's and
# Close's. Each load is reported, and each pick of an item.
CLAIMING_PAGE = page("<p>claims</p>", title="claims", script=r"""
const send = (q) => fetch('/report?' + new URLSearchParams(q).toString()).catch(() => {});
addEventListener('load', async () => {
  try {
    const V = window.__VELTO__;
    const picked = new V.core.Channel((id) => send({kind: 'picked', id}));
    const [bar] = await V.menu.new({ kind: 'Menu', handler: picked, options: { items: [
      { text: 'Feed', items: [
        { id: 'refresh', text: 'Refresh feed', accelerator: 'CmdOrCtrl+R' },
        { id: 'latest', text: 'Latest', accelerator: 'F5' },
        { id: 'previous', text: 'Previous post', accelerator: 'Alt+Left' },
        { id: 'sign-out', text: 'Sign out', accelerator: 'CmdOrCtrl+Q' },
        { id: 'archive', text: 'Archive', accelerator: 'CmdOrCtrl+W' },
      ] },
    ] } });
    await V.menu.setAsAppMenu({ rid: bar });
    send({kind: 'ready'});
  } catch (error) {
    send({kind: 'ready', error: String(error)});
  }
});
""")


def loads(s, path):
    return len([r for r in s.web.requests if r["path"] == path])


class BrowserKeysTest(unittest.TestCase):
    def test_reload_and_force_reload(self):
        with Session(self) as s:
            s.web.route("/", RELOAD_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "reload", timeout=60)
            for n, key in ((2, "F5"), (3, "ctrl+r")):
                s.key(wid, key)
                request = s.web.wait_for_request("/", count=n)
                # An ordinary reload revalidates; it never bypasses the cache.
                self.assertNotEqual(request["cache_control"], "no-cache", key)
            s.key(wid, "ctrl+shift+r")
            request = s.web.wait_for_request("/", count=4)
            self.assertEqual(request["cache_control"], "no-cache")

    def test_find_bar_steps_through_matches_and_closes(self):
        with Session(self) as s:
            s.web.route("/", FIND_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "find", timeout=60)

            def selected(span, after):
                return s.web.wait_for_report(
                    lambda r: r.get("kind") == "selection" and r.get("within") == span
                    and r.get("text").lower() == "needle", after=after)

            mark = len(s.web.reports)
            s.key(wid, "ctrl+f")
            # The find bar takes the focus from the page.
            s.web.wait_for_report(lambda r: r.get("kind") == "blur", after=mark)
            s.x(["xdotool", "type", "--delay", "50", "needle"])
            selected("m1", mark)
            # The find bar has the keys: the page saw none of the typing.
            self.assertFalse([r for r in s.web.reports[mark:]
                              if r.get("kind") == "key" and r.get("key") in "needle"])

            mark = len(s.web.reports)
            s.x(["xdotool", "key", "Return"])
            selected("m2", mark)
            mark = len(s.web.reports)
            s.x(["xdotool", "key", "Return"])
            selected("m3", mark)
            mark = len(s.web.reports)
            s.x(["xdotool", "key", "shift+Return"])
            selected("m2", mark)

            # Escape closes the bar and gives the keys back to the page.
            s.x(["xdotool", "key", "Escape"])
            mark = len(s.web.reports)
            wait_until(lambda: (s.x(["xdotool", "key", "x"]),
                                [r for r in s.web.reports[mark:] if r.get("key") == "x"])[1],
                       10, 0.5, "the page to have the keys again")

    def test_print_opens_the_print_dialog(self):
        with Session(self) as s:
            s.web.route("/", RELOAD_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "reload", timeout=60)

            def print_dialog():
                out = s.x(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid),
                           "--name", "^Print$"], check=False)
                return out.split()

            self.assertFalse(print_dialog())
            s.key(wid, "ctrl+p")
            dialog = wait_until(print_dialog, 20, 0.2, "the print dialog")[0]
            s.key(dialog, "Escape")
            wait_until(lambda: not print_dialog(), 20, 0.2, "the print dialog to close")
            self.assertIsNone(app.proc.poll())

    def test_back_and_forward_on_alt_arrows_and_mouse_buttons(self):
        with Session(self) as s:
            s.web.route("/", page("<p>start</p>", script="location.href = '/first';"))
            s.web.route("/first", page("<p>first</p>", title="first", script=HISTORY_SCRIPT))
            s.web.route("/second", page("<p>second</p>", title="second", script=HISTORY_SCRIPT))
            app = s.launch()
            wid = app.wait_for_window()
            s.web.wait_for_report(lambda r: r.get("title") == "second", timeout=60)

            def expect_load(path, action, count):
                mark = len(s.web.reports)
                action()
                s.web.wait_for_request(path, count=count)
                s.web.wait_for_report(lambda r: r.get("title") == path[1:], after=mark)

            self.assertEqual(loads(s, "/first"), 1)
            expect_load("/first", lambda: s.key(wid, "alt+Left"), 2)
            expect_load("/second", lambda: s.key(wid, "alt+Right"), 2)

            geo = s.geometry(wid)
            s.x(["xdotool", "mousemove", str(geo["x"] + geo["width"] // 2),
                 str(geo["y"] + geo["height"] // 2)])
            expect_load("/first", lambda: s.x(["xdotool", "click", "8"]), 3)
            expect_load("/second", lambda: s.x(["xdotool", "click", "9"]), 3)
            self.assertIsNone(app.proc.poll())

    def test_a_page_menu_takes_the_browser_keys_it_sets(self):
        with Session(self) as s:
            s.web.route("/", CLAIMING_PAGE)
            app = s.launch()
            wid = app.wait_for_window()
            ready = s.web.wait_for_report(lambda r: r.get("kind") == "ready", timeout=60)
            self.assertNotIn("error", ready)
            self.assertEqual(loads(s, "/"), 1)
            for key, item in (("ctrl+r", "refresh"), ("F5", "latest"), ("alt+Left", "previous")):
                mark = len(s.web.reports)
                s.key(wid, key)
                s.web.wait_for_report(lambda r: r.get("kind") == "picked", after=mark)
                self.assertEqual([r["id"] for r in s.web.reports[mark:]
                                  if r.get("kind") == "picked"], [item], key)
            # The keys the page left alone are still the client's: Force Reload reloads.
            s.key(wid, "ctrl+shift+r")
            s.web.wait_for_request("/", count=2)
            wait_until(lambda: len([r for r in s.web.reports if r.get("kind") == "ready"]) == 2,
                       60, 0.2, "the reloaded page's menu")
            # Nothing else reloaded the page: the page's items had Ctrl+R and F5.
            self.assertEqual(loads(s, "/"), 2)
            self.assertIsNone(app.proc.poll())

    def test_quit_and_close_keep_their_keys_whatever_a_page_sets(self):
        # Closing the only window ends the program, as quitting does; the page's item is not picked.
        for key in ("ctrl+q", "ctrl+w"):
            with self.subTest(key=key), Session(self) as s:
                s.web.route("/", CLAIMING_PAGE)
                app = s.launch()
                wid = app.wait_for_window()
                ready = s.web.wait_for_report(lambda r: r.get("kind") == "ready", timeout=60)
                self.assertNotIn("error", ready)
                mark = len(s.web.reports)
                s.key(wid, key)
                self.assertEqual(app.wait(30), 0)
                self.assertFalse([r for r in s.web.reports[mark:] if r.get("kind") == "picked"])


if __name__ == "__main__":
    run_tests()
