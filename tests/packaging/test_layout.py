"""What `cmake --install` and scripts/package lay out for a desktop, checked in temporary folders
without installing anything into the machine: the desktop entry with its icon and scheme, the
hicolor icons, the AppStream metainfo, and the .deb's control data and contents."""

import gzip
import os
import re
import shlex
import shutil
import tarfile
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import support
from support import ICON_SIZES, run


def cmake_install(test, destdir, prefix):
    run(test, ["cmake", "--install", support.ARGS.binary_dir, "--prefix", prefix],
        env={"DESTDIR": destdir})


class InstallTree(unittest.TestCase):
    """`cmake --install` staged into DESTDIR, as a distribution's build would."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velto-install-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_usr_install_is_a_complete_desktop_application(self):
        root = os.path.join(self.tmp, "usr-root")
        cmake_install(self, root, "/usr")
        entry = support.check_integration_tree(self, root, "/usr")
        self.assertEqual(entry["Exec"], "/usr/bin/velto-desktop -- %u")
        self.assertTrue(os.access(os.path.join(root, "usr/bin/velto-desktop"), os.X_OK))
        # The tree as a software centre reads it: the metainfo's launchable must resolve to the
        # installed desktop entry.
        run(self, ["appstreamcli", "validate-tree", "--no-net", root])

    def test_prefix_given_at_install_time_is_the_one_the_entry_names(self):
        # The build was configured for another prefix; the entry must still name this one, quoted
        # because of the blank.
        root = os.path.join(self.tmp, "opt-root")
        cmake_install(self, root, "/opt/Velto Desktop")
        entry = support.check_integration_tree(self, root, "/opt/Velto Desktop")
        self.assertEqual(entry["Exec"], '"/opt/Velto Desktop/bin/velto-desktop" -- %u')
        self.assertTrue(os.access(os.path.join(root, "opt/Velto Desktop/bin/velto-desktop"),
                                  os.X_OK))


def build_package(test, out, binary, version, umask=0o022, metainfo=None, ok=True, deb=True):
    extra = ["--metainfo", metainfo] if metainfo else []
    extra += [] if deb else ["--no-deb"]
    return run(test, [os.path.join(support.ARGS.source_dir, "scripts/package"),
                      "--binary", binary, "--version", version,
                      "--key", os.path.join(support.ARGS.source_dir, "tests/keys/test.key"),
                      "--url-base", "https://127.0.0.1:1/downloads", "--out", out] + extra,
               preexec_fn=lambda: os.umask(umask), ok=ok)


def fake_release(folder, says, newest_release):
    """A stand-in program that reports `Velto <says>`, and the metainfo with <newest_release>
    added at the top of its releases: what a build of another version would bring."""
    os.makedirs(folder, exist_ok=True)
    binary = os.path.join(folder, "velto-desktop")
    with open(binary, "w") as f:
        f.write("#!/bin/sh\necho 'Velto %s'\n" % says)
    os.chmod(binary, 0o755)
    with open(os.path.join(support.ARGS.source_dir, "packaging",
                           "com.velto.desktop.metainfo.xml"), encoding="utf-8") as f:
        text = f.read()
    metainfo = os.path.join(folder, "com.velto.desktop.metainfo.xml")
    with open(metainfo, "w", encoding="utf-8") as f:
        f.write(text.replace("<releases>", '<releases>\n    <release version="%s" '
                             'date="2026-12-31"/>' % newest_release, 1))
    return binary, metainfo


def deb_arch():
    return subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


@unittest.skipUnless(shutil.which("dpkg-deb"), "dpkg-deb is missing")
class DebianPackage(unittest.TestCase):
    """The .deb that scripts/package writes beside the application folder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velto-deb-")
        cls.out = os.path.join(cls.tmp, "out")
        version = support.program_version(support.ARGS.binary)
        # A strict umask must not leak into the package's modes.
        build_package(None, cls.out, support.ARGS.binary, version, umask=0o077)
        cls.deb = os.path.join(cls.out, "velto-desktop_%s-1_%s.deb" % (version, deb_arch()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run(self, ["dpkg-deb", "--field", self.deb, name])[1].strip()

    def test_control_declares_what_the_program_links(self):
        self.assertEqual(self.field("Package"), "velto-desktop")
        self.assertEqual(self.field("Architecture"), deb_arch())
        self.assertEqual(self.field("Description").splitlines()[0],
                         "Velto Desktop \u2014 Employee Advocacy Platform")
        self.assertTrue(self.field("Maintainer"))
        # Computed from the launcher and from the module it loads, which holds the toolkit.
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        for package in ("libc6", "libgtk-4-1", "libwebkitgtk-6.0-4", "libcurl4"):
            self.assertIn(package, depends)
        # What it needs without linking it: the authorities of every https origin, and the
        # trigger that writes the desktop database through which GIO finds the velto: handler
        # (without mimeinfo.cache GIO knows no handler at all).
        for package in ("ca-certificates", "desktop-file-utils"):
            self.assertIn(package, depends)
        recommends = [d.split()[0] for d in self.field("Recommends").split(", ")]
        self.assertEqual(sorted(recommends), ["fonts-noto-cjk", "fonts-noto-color-emoji",
                                              "gstreamer1.0-libav", "gstreamer1.0-plugins-bad"])
        self.assertTrue(self.field("Homepage").startswith("https://"))
        # The README's list of what the application folder needs is the same list.
        with open(os.path.join(support.ARGS.source_dir, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        listed = re.search(r"sudo apt install --no-install-recommends ((?:[^\n]*\\\n)*[^\n]*)",
                           readme)
        self.assertIsNotNone(listed, "README lists the folder's packages with apt install")
        listed = set(listed.group(1).replace("\\", " ").split())
        self.assertEqual(sorted(set(depends) - listed), [], "missing from README's list")
        # Registration is left to the triggers of desktop-file-utils and hicolor-icon-theme.
        control = os.path.join(self.tmp, "control")
        run(self, ["dpkg-deb", "--control", self.deb, control])
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    def test_contents_install_under_usr_and_run(self):
        listing = run(self, ["dpkg-deb", "--contents", self.deb])[1].splitlines()
        paths = [line.split()[5] for line in listing]
        self.assertTrue(all(p == "./" or p.startswith("./usr/") for p in paths), paths)
        modes = {line.split()[0] for line in listing}
        self.assertLessEqual(modes, {"drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x", "lrwxrwxrwx"})
        self.assertTrue(all(line.split()[1] == "root/root" for line in listing))
        # No marker: the self-updater must never act on a package manager's files.
        self.assertFalse([p for p in paths if ".velto-app" in p])

        root = os.path.join(self.tmp, "root")
        run(self, ["dpkg-deb", "--extract", self.deb, root])
        support.check_integration_tree(self, root, "/usr")
        run(self, ["appstreamcli", "validate-tree", "--no-net", root])
        entry = support.desktop_entry(os.path.join(root, "usr/share/applications",
                                                   support.DESKTOP_FILE))
        self.assertEqual(entry["Exec"], "/usr/bin/velto-desktop -- %u")
        self.assertEqual(os.readlink(os.path.join(root, "usr/bin/velto-desktop")),
                         "../lib/velto-desktop/velto-desktop")
        # The stripped launcher still runs through the link, and the stripped module still
        # exports the entry that the launcher looks up.
        out = run(self, [os.path.join(root, "usr/bin/velto-desktop"), "--version"])[1]
        self.assertEqual(out.strip(), "Velto " + support.program_version(support.ARGS.binary))
        module = os.path.join(root, "usr/lib/velto-desktop/velto-desktop-ui.so")
        symbols = run(self, ["nm", "--dynamic", "--defined-only", module])[1]
        self.assertIn(" velto_ui_main\n", symbols)
        self.assertNotIn(".debug_info", run(self, ["readelf", "--sections", module])[1])
        # What dpkg --verify will compare against.
        md5sums = os.path.join(self.tmp, "control", "md5sums")
        if not os.path.exists(md5sums):
            run(self, ["dpkg-deb", "--control", self.deb, os.path.join(self.tmp, "control")])
        run(self, ["md5sum", "--check", "--quiet", md5sums], cwd=root)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is missing")
    def test_lintian_finds_nothing(self):
        # Clean at the default level (errors and warnings); the informational tags shown too, so
        # that those a distribution's build would never produce fail the test as well.
        status, out = run(self, ["lintian", "--display-info", "--fail-on", "error,warning",
                                 "--tag-display-limit", "0", self.deb], ok=False)
        self.assertEqual(status, 0, out)
        tags = [line for line in out.splitlines() if line[:2] in ("E:", "W:", "I:")]
        for tag in ("hardening-no-bindnow", "hardening-no-fortify-functions",
                    "hardening-no-relro", "hardening-no-pie", "binary-has-unneeded-section",
                    "desktop-entry-lacks-keywords-entry", "no-manual-page", "no-changelog",
                    "copyright-without-copyright-notice"):
            with self.subTest(tag=tag):
                self.assertFalse([t for t in tags if (" %s" % tag) in t], out)

    def test_debian_documentation(self):
        root = os.path.join(self.tmp, "doc-root")
        run(self, ["dpkg-deb", "--extract", self.deb, root])
        doc = os.path.join(root, "usr/share/doc/velto-desktop")
        # The changelog's newest entry is this package's version.
        changelog = run(self, ["dpkg-parsechangelog", "--file", "-", "--show-field", "Version"],
                        input=gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt").read())[1]
        self.assertEqual(changelog.strip(), self.field("Version"))
        # Machine-readable, with this year's notice and those of the code compiled in.
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2013-2022 Niels Lohmann", copyright_text)
        self.assertIn("License: Expat\n Permission is hereby granted", copyright_text)
        # The notice's years reach that of the newest release.
        newest = ET.parse(os.path.join(support.ARGS.source_dir, "packaging",
                                       "com.velto.desktop.metainfo.xml")).getroot().find(
                                           "releases/release")
        self.assertRegex(copyright_text, r"Files: \*\nCopyright: (\d{4}-)?%s Velto"
                         % newest.get("date")[:4])
        # The manual page describes every option that --help names.
        page = gzip.open(os.path.join(root, "usr/share/man/man1/velto-desktop.1.gz"), "rt").read()
        help_text = run(self, [support.ARGS.binary, "--help"])[1]
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
        self.assertIn("--version", options)
        for option in options:
            with self.subTest(option=option):
                self.assertIn(option.replace("-", "\\-"), page)
        # The installed files are stripped as Debian ships them.
        for path in ("usr/lib/velto-desktop/velto-desktop",
                     "usr/lib/velto-desktop/velto-desktop-ui.so"):
            sections = run(self, ["readelf", "--sections", "--wide", os.path.join(root, path)])[1]
            for section in (".symtab", ".debug_info", ".comment", ".note "):
                with self.subTest(path=path, section=section):
                    self.assertNotIn(" %s" % section, sections)

    def test_refused_unless_program_metainfo_and_version_agree(self):
        rows = [
            # (the program says, the metainfo's newest release, --version, packed)
            ("0.1.2", "0.1.2", "0.1.2", True),
            ("0.1.1", "0.1.2", "0.1.2", False),
            ("0.1.2", "0.1.1", "0.1.2", False),
            ("0.1.1", "0.1.1", "0.1.2", False),
        ]
        for says, newest, version, packed in rows:
            with self.subTest(says=says, newest=newest, version=version):
                name = "agree-%s-%s-%s" % (says, newest, version)
                binary, metainfo = fake_release(os.path.join(self.tmp, name), says, newest)
                out = os.path.join(self.tmp, name, "out")
                status, output = build_package(self, out, binary, version, metainfo=metainfo,
                                               ok=False)
                self.assertEqual(status == 0, packed, output)
                archive = os.path.join(out, "velto-desktop-%s-linux-%s.tar.gz"
                                       % (version, os.uname().machine))
                self.assertEqual(os.path.exists(archive), packed)
                if not packed:
                    self.assertIn("must agree", output)
        # And the build as it is: its metainfo names the version the program reports.
        status, output = build_package(self, os.path.join(self.tmp, "next"), support.ARGS.binary,
                                       "9.9.9", ok=False)
        self.assertNotEqual(status, 0, output)

    def test_release_versions_map_to_debian_versions_that_sort_alike(self):
        rows = [
            ("0.1.1", "0.1.1-1"),
            ("1.2.0-rc.1", "1.2.0~rc.1-1"),
            ("1.2.0-alpha-2", "1.2.0~alpha-2-1"),
            ("2.0.0+build.7", "2.0.0+build.7-1"),
        ]
        for semver, debian in rows:
            with self.subTest(semver=semver):
                out = os.path.join(self.tmp, "v" + semver)
                binary, metainfo = fake_release(os.path.join(self.tmp, "b" + semver), semver,
                                                semver)
                build_package(self, out, binary, semver, metainfo=metainfo)
                deb = os.path.join(out, "velto-desktop_%s_%s.deb" % (debian, deb_arch()))
                self.assertEqual(run(self, ["dpkg-deb", "--field", deb, "Version"])[1].strip(),
                                 debian)
        # A pre-release comes before its release, as the updater orders them.
        for older, newer in (("1.2.0~rc.1-1", "1.2.0-1"), ("1.2.0~alpha-2-1", "1.2.0~rc.1-1")):
            run(self, ["dpkg", "--compare-versions", older, "lt", newer])


class ApplicationFolder(unittest.TestCase):
    """The signed folder that scripts/package writes, unpacked in a home folder and integrated
    from there, as a user installs it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="velto-folder-")
        cls.out = os.path.join(cls.tmp, "build-output")
        cls.version = support.program_version(support.ARGS.binary)
        build_package(None, cls.out, support.ARGS.binary, cls.version, deb=False)
        cls.archive = os.path.join(cls.out, "velto-desktop-%s-linux-%s.tar.gz"
                                   % (cls.version, os.uname().machine))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_archive_names_no_path_of_the_machine_that_made_it(self):
        with tarfile.open(self.archive) as tar:
            for member in tar.getmembers():
                if member.isfile():
                    with self.subTest(member=member.name):
                        self.assertNotIn(self.out.encode(), tar.extractfile(member).read())
            entry = tar.extractfile("Velto/" + support.DESKTOP_FILE).read().decode()
        path = os.path.join(self.tmp, support.DESKTOP_FILE)
        with open(path, "w", encoding="utf-8") as f:
            f.write(entry)
        run(self, ["desktop-file-validate", path])
        keys = support.desktop_entry(path)
        self.assertEqual((keys["Exec"], keys["Icon"]), ("velto-desktop -- %u", support.APP_ID))

    def test_programs_are_stripped(self):
        folder = os.path.join(self.out, "Velto")
        for name in ("velto-desktop", "velto-desktop-ui.so"):
            sections = run(self, ["readelf", "--sections", "--wide",
                                  os.path.join(folder, name)])[1]
            for section in (".symtab", ".debug_info", ".comment"):
                with self.subTest(name=name, section=section):
                    self.assertNotIn(" %s " % section, sections)
        symbols = run(self, ["nm", "--dynamic", "--defined-only",
                             os.path.join(folder, "velto-desktop-ui.so")])[1]
        self.assertIn(" velto_ui_main\n", symbols)

    def test_unpacked_folder_integrates_itself_where_it_is(self):
        home = os.path.join(self.tmp, "home")
        apps = os.path.join(home, "My Apps")
        os.makedirs(apps)
        run(self, ["tar", "--extract", "--file", self.archive, "--directory", apps])
        program = os.path.join(apps, "Velto", "velto-desktop")
        data_home = os.path.join(home, ".local", "share")
        empty = os.path.join(self.tmp, "no-system-applications")
        os.makedirs(empty, exist_ok=True)
        env = {"HOME": home, "XDG_DATA_HOME": data_home, "XDG_DATA_DIRS": empty,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CONFIG_DIRS": empty}
        out = run(self, [program, "--install-desktop-entry"], env=env)[1]
        entry_path = os.path.join(data_home, "applications", support.DESKTOP_FILE)
        self.assertIn(entry_path, out)
        run(self, ["desktop-file-validate", entry_path])
        entry = support.desktop_entry(entry_path)
        # The desktop starts exactly this folder's program, with the URL after "--".
        argv = shlex.split(entry["Exec"])
        self.assertEqual(argv, [program, "--", "%u"])
        self.assertEqual(entry["Icon"], os.path.join(apps, "Velto", "icons", "velto.png"))
        self.assertTrue(os.path.isfile(entry["Icon"]))
        self.assertEqual(run(self, [argv[0], "--version"])[1].strip(), "Velto " + self.version)
        # GIO (and so GNOME's and most desktops' link opening) sees the handler.
        if shutil.which("gio"):
            gio = run(self, ["gio", "mime", support.SCHEME], env=env)[1]
            self.assertIn(support.DESKTOP_FILE, gio.splitlines()[0])


if __name__ == "__main__":
    support.main()
