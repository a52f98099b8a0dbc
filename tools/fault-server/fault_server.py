#!/usr/bin/python3
"""fault-server: an HTTP file server that misbehaves on purpose, to show that
a download client ends with a correct file or a clean failure, never a wrong
file. Serves the files of --root; the first path element picks the fault:

  /files/NAME        ranges answered correctly (206), the control case
  /drop/N/NAME       the connection is closed after every N body bytes
  /overrun/NAME      a range is answered with 1000 bytes more than asked
  /whole/NAME        a range is answered with the whole file (200)
  /gzip/NAME         the body is gzip-encoded whatever the client asked
  /flaky/NAME        the first request for each range gets 500, the next works
  /moved/NAME        301 to /files/NAME (a relative Location)
  /inflate/NAME      the file is served as if 1 MB of padding followed it
  /total/NAME        ranges say the file is 1 MB longer than its whole answer
  /lower/MODE/...    any of the above with every header name in lower case,
                     as HTTP/2 front ends and some CDNs write them (a move
                     stays under /lower/)

Prints "port N" when it listens; ends when its standard input closes.
Standard library only; run with Debian's /usr/bin/python3."""
import argparse
import gzip
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PADDING = 1000000
failed_once = set()
failed_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lower_names = False

    def log_message(self, *args):
        pass

    def send_header(self, keyword, value):
        # Also the Server and Date lines that send_response writes.
        super().send_header(keyword.lower() if self.lower_names else keyword, value)

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        return body

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        self.lower_names = parts[0] == "lower"
        prefix = ""
        if self.lower_names:
            prefix = "/lower"
            parts = parts[1:]
        mode = parts[0]
        limit = None
        if mode == "drop":
            limit = int(parts[1])
            parts = parts[1:]
        name = os.path.basename("/".join(parts[1:]))
        path = os.path.join(self.server.root, name)
        if not name or not os.path.isfile(path):
            self.wfile.write(self.answer(404, b"", [("Content-Length", "0")]))
            return
        if mode == "moved":
            self.answer(301, None, [("Location", "%s/files/%s" % (prefix, name)), ("Content-Length", "0")])
            return
        with open(path, "rb") as f:
            data = f.read()
        if mode == "inflate":
            data += b"\0" * PADDING
        size = len(data)
        match = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        first, last = 0, size - 1
        ranged = match is not None and mode != "whole"
        if ranged:
            first = int(match.group(1))
            last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
        if mode == "flaky" and ranged:
            with failed_lock:
                fresh = (name, first) not in failed_once
                failed_once.add((name, first))
            if fresh:
                self.wfile.write(self.answer(500, b"", [("Content-Length", "0")]))
                return
        body = data[first:last + 1]
        if mode == "overrun" and ranged:
            body = data[first:last + 1 + 1000]
        headers = []
        if mode == "gzip":
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        headers.append(("Content-Length", str(len(body))))
        if ranged:
            total = size + PADDING if mode == "total" else size
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, total)))
        self.answer(206 if ranged else 200, None, headers)
        if limit is None:
            self.wfile.write(body)
        else:
            self.wfile.write(body[:limit])
            self.close_connection = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.root = args.root
    print("port %d" % server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
