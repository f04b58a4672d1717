"""The script interface's document runs as written: every ```js example of
docs/script-interface.md, taken from the document itself, runs in the real client on a page of the
web application and must not throw. Dialogs the examples raise are answered with Escape, and a
real tray host (xfce4-panel, as in test_tray.py) runs for the tray example.
"""

import json
import os
import struct
import unittest
import zlib

import harness
from doc_examples import examples
from harness import Session, page, run_tests, wait_until
from test_tray import Panel

RUNNER = r"""
const EXAMPLES = %(examples)s;
const AsyncFunction = (async () => {}).constructor;
function report(phase, data) {
  const q = new URLSearchParams({ phase, result: JSON.stringify(data) });
  return fetch('/report?' + q.toString(), { mode: 'no-cors' }).catch(() => {});
}
addEventListener('load', async () => {
  for (const example of EXAMPLES) {
    let outcome;
    try {
      // Each example in a scope of its own, with `velto` as the document's first lines name it.
      const run = new AsyncFunction('const velto = window.__VELTO__;\nreturn (async () => {\n' +
                                    example.code + '\n})();');
      await Promise.race([run(), new Promise((_, reject) =>
        setTimeout(() => reject('did not finish within 60 s'), 60000))]);
      outcome = { line: example.line, ok: true };
    } catch (error) {
      outcome = { line: example.line, ok: false,
                  error: String(error) + (error && error.stack ? '\n' + error.stack : '') };
    }
    await report('example', outcome);
  }
  await report('done', {});
});
"""


def png(size, rgb=(220, 40, 40)):
    """A solid square PNG: what the examples fetch as a badge."""
    row = b"\x00" + bytes(rgb) * size
    raw = zlib.compress(row * size)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw)
            + chunk(b"IEND", b""))


def answer_dialogs(s, app, main_wid):
    """Escape on every visible window of the program other than its main window."""
    out = s.x(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)], check=False)
    for wid in out.split():
        if wid != main_wid:
            s.key(wid, "Escape")


class ScriptInterfaceTest(unittest.TestCase):
    def test_the_documented_examples_run_in_the_client(self):
        document = os.path.join(harness.ARGS.source_dir, "docs", "script-interface.md")
        runnable = [e for e in examples(document) if e.mode != "skip"]
        self.assertTrue(runnable, "no examples found in " + document)
        payload = json.dumps([{"line": e.line, "code": e.code} for e in runnable])
        with Session(self) as s:
            Panel(s)
            s.web.route("/", page("<p>examples</p><textarea></textarea>",
                                  script=RUNNER % {"examples": payload.replace("</", "<\\/")}))
            for name in ("/badge.png", "/badge-3.png", "/badge-4.png"):
                s.web.route(name, ("image/png", png(32)))
            app = s.launch()
            wid = app.wait_for_window()

            def done():
                answer_dialogs(s, app, wid)
                return any(r.get("phase") == "done" for r in s.web.reports)
            wait_until(done, 240, 0.5, "the examples to finish")

            outcomes = {}
            for r in s.web.reports:
                if r.get("phase") == "example":
                    outcome = json.loads(r["result"])
                    outcomes[outcome["line"]] = outcome
            for example in runnable:
                with self.subTest(line=example.line, mode=example.mode):
                    outcome = outcomes.get(example.line)
                    self.assertIsNotNone(outcome, "no outcome for %r" % example)
                    self.assertTrue(outcome["ok"], "docs/script-interface.md:%d threw: %s\n%s"
                                    % (example.line, outcome.get("error"), example.code))
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
