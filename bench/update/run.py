#!/usr/bin/env python3
"""Update pipeline benchmark: a package of about 100 MB from a loopback HTTPS server.

    bench/update/run.py --pipeline build/bench/bench/update/bench_update_pipeline \
        [--size-mb 100] [--rounds 3]

Ours: bench_update_pipeline (download into memory, verify, extract). Reference: curl to a file,
then minisign -V, then tar xzf, one after the other. Reports the best time of each, their
throughput ratio (goal: ours at least 0.8x) and our peak memory (goal: under the package size
plus 64 MB). Python 3 standard library only; the network is loopback only.
"""
import argparse
import base64
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "update_service"))


def run_measured(argv, **kw):
    """Runs argv; (seconds, peak RSS in bytes of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)
    took = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return took, max(peak, before) * 1024


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pipeline", required=True)
    p.add_argument("--size-mb", type=int, default=100)
    p.add_argument("--rounds", type=int, default=3)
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
                                   os.path.join(ROOT, "tests", "update_service",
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
                took, rss = run_measured([args.pipeline, url, os.path.join(work, "sig.b64"),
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
                subprocess.run(["tar", "xzf", os.path.join(ref, "p.tar.gz"), "-C", ref],
                               check=True)
                theirs.append(time.monotonic() - start)
        finally:
            server.terminate()
            server.wait()
        best_ours, best_theirs = min(ours), min(theirs)
        ratio = best_theirs / best_ours
        mb = size / (1 << 20)
        print("package: %.1f MB" % mb)
        print("ours (download+verify+extract): %.2f s, %.1f MB/s" % (best_ours, mb / best_ours))
        print("curl + minisign -V + tar xzf:   %.2f s, %.1f MB/s" % (best_theirs, mb / best_theirs))
        print("throughput ratio: %.2fx (goal >= 0.8x) %s" % (ratio, "OK" if ratio >= 0.8 else "MISSED"))
        limit = size + (64 << 20)
        print("peak memory: %.1f MB (goal < %.1f MB) %s" % (peak / (1 << 20), limit / (1 << 20),
                                                          "OK" if peak < limit else "MISSED"))
        return 0 if ratio >= 0.8 and peak < limit else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
