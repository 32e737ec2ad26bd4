#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Serves calls.html and passes /api/v1/ through to a Kestrune service,
adding its token: the page and the API share one origin, and the token stays
on this server. For development; in production a reverse proxy (nginx,
Caddy, the CRM's own server) does the same, with buffering off for the
stream.

    serve.py [--listen 127.0.0.1:8080] [--service http://127.0.0.1:8047]

The token comes from KESTRUNE_TOKEN (needed when the service listens off
loopback).
"""

import argparse
import http.client
import http.server
import os
import urllib.parse

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calls.html")
PASSED_HEADERS = ("Accept", "Last-Event-ID", "Content-Type")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None
    token = None

    def do_GET(self):
        if self.path in ("/", "/calls.html"):
            with open(PAGE, "rb") as page:
                self.reply(200, "text/html; charset=utf-8", page.read())
        elif self.path.startswith("/api/v1/"):
            self.pass_through()
        else:
            self.reply(404, "text/plain", b"not found\n")

    def reply(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def pass_through(self):
        connection = http.client.HTTPConnection(self.service.hostname, self.service.port, timeout=60)
        # The service serves only requests whose Host names it.
        headers = {"Host": self.service.netloc}
        headers.update({name: self.headers[name] for name in PASSED_HEADERS if name in self.headers})
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        try:
            connection.request("GET", self.path, headers=headers)
            answer = connection.getresponse()
            self.send_response(answer.status)
            for name in ("Content-Type", "Cache-Control", "Retry-After"):
                if answer.getheader(name):
                    self.send_header(name, answer.getheader(name))
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            # Chunk by chunk as it comes: the stream never ends on its own.
            while True:
                chunk = answer.read1(65536)
                if not chunk:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
        finally:
            connection.close()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="127.0.0.1:8080")
    parser.add_argument("--service", default="http://127.0.0.1:8047")
    args = parser.parse_args()
    Handler.service = urllib.parse.urlsplit(args.service)
    Handler.token = os.environ.get("KESTRUNE_TOKEN")
    host, _, port = args.listen.rpartition(":")
    server = http.server.ThreadingHTTPServer((host, int(port)), Handler)
    server.daemon_threads = True
    print("serve.py: the page is at http://%s/" % args.listen, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
