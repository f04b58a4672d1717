#!/usr/bin/env python3
"""A stand-in HTTPS server for the update tests, on 127.0.0.1 only.

    stand_in_server.py ROUTES.json [--port N] [--log FILE] [--plain]

ROUTES maps a path to a response: {"status": 200, "body": "text" | "body_file": "path",
"headers": {"Name": "value"}, "content_length": "raw header value" | null (no header),
"stall_after": N, "drip": SECONDS}. Without "content_length" the real length is sent.
"stall_after" sends only the first N bytes of the body and then holds the connection open
without sending more (for at most a minute); "drip" sends the body one byte at a time, SECONDS
apart. Unknown paths answer 404. Each request's path and headers go to --log as one JSON line.
The chosen port is printed on the first line of standard output once the server listens.
--plain serves HTTP without TLS (a redirect target that leaves https).

The test certificate (one self-signed certificate for IP 127.0.0.1 and localhost, its key beside
it as ca.key) is created at --cert when it does not exist yet.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def ensure_cert(cert):
    # make_test_cert creates the certificate under its own lock; taking that lock here as well
    # would deadlock against it.
    if not os.path.exists(cert):
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e",
                              "make_test_cert")
        subprocess.run([helper, cert], check=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # a body may end where the connection does
    routes = {}
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        route = self.routes.get(self.path.split("?")[0], {"status": 404, "body": "not found"})
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response_only(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "content_length" not in route:
            self.send_header("Content-Length", str(len(body)))
        elif route["content_length"] is not None:
            self.send_header("Content-Length", route["content_length"])
        self.end_headers()
        if route.get("status", 200) in (204, 304):
            return
        try:
            if "stall_after" in route:
                self.wfile.write(body[:route["stall_after"]])
                self.wfile.flush()
                self.hold(60.0)
            elif "drip" in route:
                # Bounded like the stall: a client that never gives up is not served forever.
                deadline = time.monotonic() + 60.0
                for i in range(len(body)):
                    if time.monotonic() > deadline:
                        break
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(route["drip"])
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def hold(self, seconds):
        # Returns early when the client hangs up.
        self.connection.settimeout(seconds)
        try:
            self.connection.recv(1)
        except (OSError, ssl.SSLError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("routes")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    if not args.plain:
        ensure_cert(args.cert)
    with open(args.routes) as f:
        Handler.routes = json.load(f)
    Handler.log_path = args.log
    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that hangs up early is part of the tests

    server = Server(("127.0.0.1", args.port), Handler)
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, os.path.join(os.path.dirname(args.cert), "ca.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
