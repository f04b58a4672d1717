"""Downloads are never dropped: the same export twice gives two files with unique names in the
user's download folder, and the page's own `download` name and a server's attachment name are
kept."""

import os
import unittest

from harness import Session, page, run_tests, wait_until

CSV = b"id,name\n1,Ada\n"

SCRIPT = """
const fetchAs = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  if (name) a.download = name;
  document.body.appendChild(a);
  a.click();
};
addEventListener('load', () => {
  fetchAs('/export?id=7', 'report.csv');
  setTimeout(() => fetchAs('/export?id=7', 'report.csv'), 1500);
  setTimeout(() => fetchAs('/attachment', null), 3000);
});
"""


class DownloadTest(unittest.TestCase):
    def test_identical_downloads_get_unique_names(self):
        with Session(self) as s:
            s.web.route("/", page("<p>exports</p>", script=SCRIPT))
            s.web.route("/export", ("text/csv", CSV))
            s.web.route("/attachment", ("application/octet-stream", b"\x00\x01binary",
                                        [("Content-Disposition",
                                          'attachment; filename="../../backup.tar.gz"')]))
            app = s.launch()
            app.wait_for_window()
            folder = os.path.join(s.env["HOME"], "Downloads")
            expected = {"report.csv": CSV, "report (1).csv": CSV,
                        "backup.tar.gz": b"\x00\x01binary"}

            def complete():
                if not os.path.isdir(folder):
                    return False
                names = set(os.listdir(folder))
                if names != set(expected):
                    return False
                for name, content in expected.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        if f.read() != content:
                            return False
                return True

            try:
                wait_until(complete, 60, 0.2, "three downloads with their own names")
            except AssertionError:
                raise AssertionError("downloads folder: %s" % (
                    sorted(os.listdir(folder)) if os.path.isdir(folder) else "missing"))
            # Nothing was written outside the folder by the name that tried to climb out.
            self.assertFalse(os.path.exists(os.path.join(s.env["HOME"], "backup.tar.gz")))
            self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
