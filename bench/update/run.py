#!/usr/bin/env python3
"""Update pipeline benchmark: a package of about 100 MB from a loopback HTTPS server.

    bench/update/run.py --pipeline build/bench/bench/update/bench_update_pipeline \
        [--size-mb 100] [--rounds 3]

Ours: bench_update_pipeline (download streamed into a package file and hashed on the way,
verify, extract from the file). Reference: curl to a file, then minisign -V, then bsdtar -x, one
after the other. The two alternate round by round. Reports, ratios first, the throughput ratio of
the best times (goal: ours at least 1.0x) and our peak resident memory above the resident memory
before the download (goal: at most 32 MB, whatever the package size). Python 3 standard library
only; the network is loopback only.
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "update"))


def run_pipeline(argv):
    """Runs our pipeline; (seconds by the wall clock, peak RSS above idle RSS in bytes)."""
    start = time.monotonic()
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    return time.monotonic() - start, int(out[1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pipeline", required=True)
    p.add_argument("--size-mb", type=int, default=100)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--ca", default=os.path.join(ROOT, "build", "test-ca", "ca.pem"))
    args = p.parse_args()

    work = tempfile.mkdtemp(prefix="velto-bench-update-")
    try:
        app = os.path.join(work, "app", "Velto")
        os.makedirs(app)
        # Incompressible content, so the package is as large as asked.
        with open(os.path.join(app, "payload.bin"), "wb") as f:
            for _ in range(args.size_mb):
                f.write(os.urandom(1 << 20))
        with open(os.path.join(app, ".velto-app"), "w") as f:
            f.write("bench\n")
        package = os.path.join(work, "package.tar.gz")
        subprocess.run(["tar", "czf", package, "-C", os.path.join(work, "app"), "Velto"],
                       check=True)
        key = os.path.join(ROOT, "tests", "keys", "test.key")
        pub = os.path.join(ROOT, "tests", "keys", "test.pub")
        subprocess.run(["minisign", "-S", "-s", key, "-m", package], check=True,
                       stdout=subprocess.DEVNULL)
        with open(package + ".minisig", "rb") as f:
            sig_b64 = base64.b64encode(f.read()).decode()
        with open(os.path.join(work, "sig.b64"), "w") as f:
            f.write(sig_b64)
        with open(pub, "rb") as f:
            pub_b64 = base64.b64encode(f.read()).decode()
        with open(os.path.join(work, "pub.b64"), "w") as f:
            f.write(pub_b64)
        routes = os.path.join(work, "routes.json")
        with open(routes, "w") as f:
            f.write('{"/package.tar.gz": {"body_file": "%s"}}' % package)
        server = subprocess.Popen([sys.executable,
                                   os.path.join(ROOT, "tests", "update",
                                                "stand_in_server.py"),
                                   routes, "--cert", args.ca], stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        url = "https://127.0.0.1:%d/package.tar.gz" % port
        size = os.path.getsize(package)
        ours, theirs, peak = [], [], 0
        try:
            for _ in range(args.rounds):
                out = os.path.join(work, "ours")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                took, rss = run_pipeline([args.pipeline, url, os.path.join(work, "sig.b64"),
                                          os.path.join(work, "pub.b64"), args.ca, out])
                ours.append(took)
                peak = max(peak, rss)

                ref = os.path.join(work, "ref")
                shutil.rmtree(ref, ignore_errors=True)
                os.makedirs(ref)
                start = time.monotonic()
                subprocess.run(["curl", "-sS", "--cacert", args.ca, "-o",
                                os.path.join(ref, "p.tar.gz"), url], check=True)
                shutil.copy(package + ".minisig", os.path.join(ref, "p.tar.gz.minisig"))
                subprocess.run(["minisign", "-V", "-q", "-p", pub, "-m",
                                os.path.join(ref, "p.tar.gz")], check=True)
                subprocess.run(["bsdtar", "-x", "-f", os.path.join(ref, "p.tar.gz"), "-C", ref],
                               check=True)
                theirs.append(time.monotonic() - start)
        finally:
            server.terminate()
            server.wait()
        best_ours, best_theirs = min(ours), min(theirs)
        ratio = best_theirs / best_ours
        mb = size / (1 << 20)
        limit = 32 << 20
        print("throughput ratio: %.2fx (goal >= 1.0x) %s"
              % (ratio, "OK" if ratio >= 1.0 else "MISSED"))
        print("peak memory above idle: %.1f MB (goal <= %.0f MB) %s"
              % (peak / (1 << 20), limit / (1 << 20), "OK" if peak <= limit else "MISSED"))
        print("package: %.1f MB, %d rounds alternating" % (mb, args.rounds))
        print("ours (download+verify+extract): best %.2f s, %.1f MB/s; all: %s"
              % (best_ours, mb / best_ours, " ".join("%.2f" % t for t in ours)))
        print("curl + minisign -V + bsdtar -x: best %.2f s, %.1f MB/s; all: %s"
              % (best_theirs, mb / best_theirs, " ".join("%.2f" % t for t in theirs)))
        return 0 if ratio >= 1.0 and peak <= limit else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
