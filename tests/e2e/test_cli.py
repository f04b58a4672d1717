"""The command line: --version and --help answer before anything else starts."""

import unittest

from harness import Session, run_tests


class CommandLineTest(unittest.TestCase):
    def test_version_and_help_answer_without_a_window(self):
        with Session(self, standin=False, window_manager=False) as s:
            for args, expected in ((["--version"], "Velto 0.1.1\n"), (["--help"], "--version")):
                with self.subTest(args=args):
                    status, out, err = s.run(*args)
                    self.assertEqual(status, 0, err)
                    self.assertIn(expected, out)
                    self.assertEqual(err, "")
            self.assertEqual(s.run("--version")[1], "Velto 0.1.1\n")

    def test_unknown_options_are_refused_before_anything_starts(self):
        with Session(self, standin=False, window_manager=False) as s:
            # Before "--" only the known options; a URL among them does not make one valid.
            for args in (["--bogus"], ["-x"], ["velto://posts/7", "--bogus"],
                         ["--version=2"], ["--help-me"]):
                with self.subTest(args=args):
                    status, out, err = s.run(*args)
                    self.assertEqual(status, 2, err)
                    self.assertEqual(out, "")
                    self.assertIn("unknown option '%s'" % args[-1], err)
            status, out, err = s.run("--help")
            self.assertEqual(status, 0, err)
            # The form the desktop entry launches with.
            self.assertIn("[--] [URL...]", out)
            self.assertRegex(out, r"\n  --\s+end of the options")

    def test_unknown_option_while_an_instance_runs_is_not_handed_over(self):
        with Session(self) as s:
            app = s.launch()
            app.wait_for_window()
            status, out, err = s.run("--bogus", "--", "velto://posts/7")
            self.assertEqual(status, 2, err)
            self.assertIn("unknown option '--bogus'", err)
            self.assertIsNone(app.proc.poll(), "the running instance must be left alone")

    def test_version_while_an_instance_runs_prints_the_version(self):
        with Session(self) as s:
            app = s.launch()
            app.wait_for_window()
            status, out, err = s.run("--version")
            self.assertEqual((status, out), (0, "Velto 0.1.1\n"), err)
            self.assertIsNone(app.proc.poll(), "the running instance must be left alone")


if __name__ == "__main__":
    run_tests()
