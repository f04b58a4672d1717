"""Type-checks the script interface's documented examples against its declaration file with the
TypeScript compiler: each ```js block of docs/script-interface.md (read as the end-to-end test
reads them, tests/e2e/doc_examples.py) becomes a module of its own that sees `velto`, and tsc
must accept them all in strict mode. The compiler comes from the npm registry, installed once
into the build folder.

    check_interface_types.py DOCUMENT DECLARATIONS WORK_FOLDER
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from doc_examples import examples  # noqa: E402

TYPESCRIPT = "typescript@5"


def compiler(work):
    tsc = os.path.join(work, "node_modules", "typescript", "bin", "tsc")
    if not os.path.exists(tsc):
        npm = shutil.which("npm")
        if not npm:
            sys.exit("npm is needed to fetch %s (scripts/bootstrap installs it)" % TYPESCRIPT)
        subprocess.run([npm, "install", "--no-audit", "--no-fund", "--no-save", "--prefix", work,
                        TYPESCRIPT], check=True, stdout=subprocess.DEVNULL)
    return tsc


def main(document, declarations, work):
    os.makedirs(work, exist_ok=True)
    tsc = compiler(work)
    sources = os.path.join(work, "examples")
    shutil.rmtree(sources, ignore_errors=True)
    os.makedirs(sources)
    files = {}
    for example in examples(document):
        name = os.path.join(sources, "line_%d.ts" % example.line)
        with open(name, "w", encoding="utf-8") as f:
            f.write("export {};\nconst velto = window.__VELTO__!;\n"
                    "async function example(): Promise<void> {\n%s\n}\nvoid example;\n"
                    % example.code)
        files[name] = example.line
    if not files:
        sys.exit("no examples in " + document)
    done = subprocess.run(
        ["node", tsc, "--noEmit", "--strict", "--target", "es2022", "--module", "es2022",
         "--lib", "es2022,dom,dom.iterable", "--pretty", "false",
         os.path.abspath(declarations), *files],
        capture_output=True, text=True)
    if done.returncode != 0:
        # Name the document's own line for each complaint about an example.
        def where(m):
            path, line = m.group(1), int(m.group(2))
            if path in files or os.path.abspath(path) in files:
                start = files.get(path, files.get(os.path.abspath(path)))
                return "%s:%d" % (document, start + line - 3)
            return m.group(0)
        text = re.sub(r"^(\S+\.ts)\((\d+),\d+\)", where, done.stdout + done.stderr, flags=re.M)
        sys.exit("tsc refused the examples or the declarations:\n" + text)
    print("the declarations and %d examples type-check" % len(files))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
