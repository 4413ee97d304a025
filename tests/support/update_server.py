#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the updater's tests.

Serves the files of --root. A path under /truncated/ serves the named file with a
Content-Length one kilobyte larger than the file and then closes the connection; one
under /slow/ sends it in 16 KiB pieces 40 ms apart; one under /trickle/ sends it one byte a
second; one under /unsized/ sends it with no Content-Length and closes the connection after it. The
first line printed is "PORT <n>"; the server runs until it is killed or --lifetime
seconds have passed.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    options = parser.parse_args()
    root = os.path.realpath(options.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            truncated = path.startswith("/truncated/")
            slow = path.startswith("/slow/")
            trickle = path.startswith("/trickle/")
            unsized = path.startswith("/unsized/")
            if truncated or slow or trickle or unsized:
                path = path[path.index("/", 1):]
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not file.startswith(root + os.sep) or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if unsized:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body) + (1024 if truncated else 0)))
            self.end_headers()
            if trickle:
                for start in range(len(body)):
                    self.wfile.write(body[start:start + 1])
                    self.wfile.flush()
                    time.sleep(1)
            elif slow:
                for start in range(0, len(body), 16384):
                    self.wfile.write(body[start:start + 16384])
                    self.wfile.flush()
                    time.sleep(0.04)
            else:
                self.wfile.write(body)
            if truncated:
                self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    # A client that stops reading (a refused download) is no server failure.
    server.handle_error = lambda request, address: None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    threading.Timer(options.lifetime, server.shutdown).start()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
