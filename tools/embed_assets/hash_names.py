#!/usr/bin/env python3
"""Gives the splash page's script and style sheet content-hashed names.

    tools/embed_assets/hash_names.py [dist]

Each file under dist/assets/ named "<stem>.<ext>" or "<stem>-<hash>.<ext>" is renamed to
"<stem>-<hash>.<ext>", where <hash> is the first eight characters of the URL-safe base64 of the
SHA-256 digest of its bytes, and every reference to the old name in dist/index.html is rewritten.
Run it after editing a file under dist/assets/; running it again changes nothing.
"""
import base64
import hashlib
import pathlib
import re
import sys

HASHED = re.compile(r"^(?P<stem>.+?)(?:-[A-Za-z0-9_-]{8})?\.(?P<ext>js|css)$")


def content_hash(data: bytes) -> str:
    return base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode()[:8]


def main() -> int:
    dist = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "dist")
    page = dist / "index.html"
    html = page.read_text(encoding="utf-8")
    for asset in sorted((dist / "assets").iterdir()):
        m = HASHED.match(asset.name)
        if not m:
            continue
        name = f"{m['stem']}-{content_hash(asset.read_bytes())}.{m['ext']}"
        if name == asset.name:
            continue
        asset.rename(asset.with_name(name))
        html = html.replace(f"/assets/{asset.name}", f"/assets/{name}")
        print(f"{asset.name} -> {name}")
    page.write_text(html, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
