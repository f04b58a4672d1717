"""The ```js examples of docs/script-interface.md, read the same way by the end-to-end test that
runs them in the client and by the type check against docs/velto-desktop.d.ts, so neither can
drift from the document.

A comment `<!-- example: WORD ... -->` just before a block says how it runs: `dialogs` (the test
answers the dialogs it raises), `tray` (a tray host must run), or `skip REASON` (type-checked,
not run).
"""

import re

FENCE = re.compile(r"^```js\s*$")
MARKER = re.compile(r"^<!--\s*example:\s*(\S+)\s*(.*?)\s*-->$", re.S)


class Example:
    def __init__(self, line, code, mode, reason):
        self.line = line      # 1-based line of the fence
        self.code = code
        self.mode = mode      # "run", "dialogs", "tray" or "skip"
        self.reason = reason

    def __repr__(self):
        return "example at line %d (%s)" % (self.line, self.mode)


def _marker_before(lines, index):
    """The marker comment that ends on the last non-blank line before `index`, or None."""
    i = index - 1
    while i >= 0 and not lines[i].strip():
        i -= 1
    if i < 0 or not lines[i].rstrip().endswith("-->"):
        return None
    end = i
    while i >= 0 and "<!--" not in lines[i]:
        i -= 1
    if i < 0:
        return None
    return MARKER.match(" ".join(line.strip() for line in lines[i:end + 1]))


def examples(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        if not FENCE.match(lines[i]):
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise ValueError("%s:%d: the example never ends" % (path, start + 1))
        marker = _marker_before(lines, start)
        mode, reason = ("run", "") if marker is None else (marker.group(1), marker.group(2))
        if mode not in ("run", "dialogs", "tray", "skip"):
            raise ValueError("%s:%d: unknown example marker %r" % (path, start + 1, mode))
        if mode == "skip" and not reason:
            raise ValueError("%s:%d: a skipped example must say why" % (path, start + 1))
        out.append(Example(start + 1, "\n".join(body), mode, reason))
        i += 1
    return out
