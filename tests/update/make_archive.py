#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive from a JSON list of entries, for the extraction tests.

    make_archive.py OUT.tar.gz ENTRIES.json [--format gnu|pax|ustar]

Each entry: {"name", "type": "file" | "dir" | "symlink" | "hardlink" | "fifo",
"data" (file text), "mode" (number), "target" (links)}. Names are written exactly as given, so
hostile paths ("../x", "/etc/x", a ".." inside a long name) reach the archive unchanged.
"""
import io
import json
import sys
import tarfile


def main():
    out, spec = sys.argv[1], sys.argv[2]
    fmt = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT,
           "ustar": tarfile.USTAR_FORMAT}[sys.argv[4] if len(sys.argv) > 4 else "gnu"]
    with open(spec) as f:
        entries = json.load(f)
    with tarfile.open(out, "w:gz", format=fmt) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.mtime = 1700000000
            kind = e.get("type", "file")
            data = e.get("data", "").encode()
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = e.get("mode", 0o755)
                tar.addfile(info)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e["target"]
                tar.addfile(info)
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e["target"]
                tar.addfile(info)
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
                tar.addfile(info)
            else:
                info.mode = e.get("mode", 0o644)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    main()
