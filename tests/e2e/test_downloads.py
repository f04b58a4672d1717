"""Downloads are never dropped: the same export twice gives two files with unique names in the
user's download folder, and the page's own `download` name and a server's attachment name are
kept. A link already in the folder is never followed: the download takes a fresh name."""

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

    def test_links_in_the_folder_are_never_followed(self):
        # Links an unpacked archive may leave in the download folder under the download's name and
        # under the web view's intermediate name: to a file of the user's elsewhere, and to a name
        # elsewhere that does not exist yet.
        cases = [
            ("to a user's file", {"report.csv": "precious.txt",
                                  "report.csv.wkdownload": "precious.txt"}),
            ("leading nowhere", {"report.csv": "created.txt",
                                 "report.csv.wkdownload": "created-too.txt"}),
            ("only the intermediate", {"report.csv.wkdownload": "precious.txt"}),
        ]
        for what, links in cases:
            with self.subTest(what), Session(self) as s:
                s.web.route("/", page("<p>exports</p>", script="""
addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = '/export?id=7';
  a.download = 'report.csv';
  document.body.appendChild(a);
  a.click();
});"""))
                s.web.route("/export", ("text/csv", CSV))
                folder = os.path.join(s.env["HOME"], "Downloads")
                outside = os.path.join(s.env["HOME"], "outside")
                os.makedirs(folder)
                os.makedirs(outside)
                with open(os.path.join(outside, "precious.txt"), "wb") as f:
                    f.write(b"the user's own")
                for name, target in links.items():
                    os.symlink(os.path.join(outside, target), os.path.join(folder, name))
                app = s.launch()
                app.wait_for_window()

                def landed():
                    try:
                        with open(os.path.join(folder, "report (1).csv"), "rb") as f:
                            return f.read() == CSV
                    except OSError:
                        return False

                try:
                    wait_until(landed, 60, 0.2, "the download under a fresh name")
                except AssertionError:
                    raise AssertionError("downloads folder: %s, outside: %s" % (
                        sorted(os.listdir(folder)), sorted(os.listdir(outside))))
                # The links are as they were, the user's file unchanged, nothing new elsewhere.
                wait_until(lambda: not [n for n in os.listdir(folder)
                                        if n.endswith(".wkdownload") and n not in links],
                           30, 0.2, "the intermediate file to go")
                self.assertEqual(sorted(os.listdir(outside)), ["precious.txt"])
                with open(os.path.join(outside, "precious.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"the user's own")
                for name, target in links.items():
                    self.assertEqual(os.readlink(os.path.join(folder, name)),
                                     os.path.join(outside, target))
                self.assertEqual(sorted(os.listdir(folder)), sorted(["report (1).csv", *links]))
                self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    run_tests()
