"""Helpers shared by the packaging tests: the command line, running tools, reading PNG headers,
desktop entries and AppStream metainfo. Python 3 standard library only."""

import argparse
import os
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

ARGS = None  # set by main()

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "com.velto.desktop"
DESKTOP_FILE = APP_ID + ".desktop"
SCHEME = "x-scheme-handler/velto"


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("--binary", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def run(test, args, env=None, ok=True, **kwargs):
    """Runs a command and returns (status, stdout + stderr); if ok, a failure fails the test (or
    raises, with no test)."""
    full_env = None
    if env is not None:
        full_env = dict(os.environ)
        full_env.update(env)
    proc = subprocess.run(args, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)
    if ok and proc.returncode != 0:
        message = "%s failed (%d):\n%s" % (" ".join(args), proc.returncode, proc.stdout)
        if test is None:
            raise AssertionError(message)
        test.fail(message)
    return proc.returncode, proc.stdout


def png_header(path):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("%s is not a PNG file" % path)
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def desktop_entry(path):
    """The keys of a desktop file's [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


def metainfo(path):
    """The parts of an AppStream component that the desktop integration relies on."""
    root = ET.parse(path).getroot()
    releases = [r.get("version") for r in root.iter("release")]
    return {
        "id": root.findtext("id"),
        "launchable": root.findtext("launchable[@type='desktop-id']"),
        "icons": [i.get("type") for i in root.iter("icon")],
        "homepage": root.findtext("url[@type='homepage']"),
        "update_contact": root.findtext("update_contact"),
        "mediatypes": [m.text for m in root.iter("mediatype")],
        "binaries": [b.text for b in root.iter("binary")],
        "newest_release": releases[0] if releases else None,
    }


def program_version(binary):
    """The version the built program reports: 'Velto 0.1.1' gives '0.1.1'."""
    out = subprocess.run([binary, "--version"], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return out.split()[-1]


def check_integration_tree(test, root, prefix):
    """What a desktop needs from an installed tree under root (a DESTDIR or '/'), whose files
    live under prefix: the entry, its icon at every size, the metainfo, all consistent."""
    share = os.path.join(root, prefix.lstrip("/"), "share")
    entry_path = os.path.join(share, "applications", DESKTOP_FILE)
    run(test, ["desktop-file-validate", entry_path])
    entry = desktop_entry(entry_path)
    test.assertTrue(entry.get("Keywords"), "the desktop entry needs Keywords=")
    # One identity: the entry is named after the application id, which is also the window's
    # class (the GUI test reads the running window's) and the icon's and metainfo's name.
    test.assertEqual(entry.get("StartupWMClass"), APP_ID)
    test.assertIn(SCHEME, entry["MimeType"].split(";"))
    icon = entry.get("Icon", "")
    test.assertTrue(icon and "/" not in icon, "Icon= must be a theme name, got %r" % icon)

    for size in ICON_SIZES:
        with test.subTest(size=size):
            path = os.path.join(share, "icons/hicolor/%dx%d/apps/%s.png" % (size, size, icon))
            # 8-bit RGBA: colour type 6.
            test.assertEqual(png_header(path), (size, size, 8, 6), path)
    with open(os.path.join(share, "icons/hicolor/scalable/apps/%s.svg" % icon), "rb") as f:
        installed_svg = f.read()
    with open(os.path.join(ARGS.source_dir, "packaging/icons/velto-mark.svg"), "rb") as f:
        test.assertEqual(installed_svg, f.read())

    info_path = os.path.join(share, "metainfo", icon + ".metainfo.xml")
    # Never the network: the validator would otherwise try the component's addresses.
    run(test, ["appstreamcli", "validate", "--no-net", "--strict", info_path])
    # The other validator that software centres' tools use, which is stricter about some keys.
    run(test, ["appstream-util", "validate-relax", "--nonet", info_path])
    info = metainfo(info_path)
    test.assertEqual(icon, APP_ID)
    test.assertEqual(info["id"], APP_ID)
    # The icon comes from the desktop entry; a stock name is for a distribution's own catalogue.
    test.assertNotIn("stock", info["icons"])
    test.assertTrue(info["homepage"], "the metainfo needs a homepage <url>")
    test.assertTrue(info["update_contact"], "the metainfo needs an <update_contact>")
    test.assertEqual(info["launchable"], DESKTOP_FILE)
    test.assertIn(SCHEME, info["mediatypes"])
    test.assertIn("velto-desktop", info["binaries"])
    test.assertEqual(info["newest_release"], program_version(ARGS.binary),
                     "add the new version's <release> to the metainfo")
    return entry
