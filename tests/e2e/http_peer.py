#!/usr/bin/env python3
"""A scripted HTTP peer for the tests of the outgoing HTTP client: Python's own http.server on an ephemeral loopback
port (printed as "PORT <n>" on the first line of standard output), over TLS with --cert and --key. It answers until
standard input closes or it is terminated.

  /echo        JSON of the request: method, path, headers, body (UTF-8 text) and its length
  /multipart   JSON of the parts of a multipart body, parsed with the email package
  /deflate     zlib-deflated text with "Content-Encoding: deflate"
  /gzip        gzip-compressed text with "Content-Encoding: gzip"
  /chunked     a chunked answer whose chunk-size lines carry extensions, with a trailer
  /close       an HTTP/1.0 answer without Content-Length, ended by closing the connection
  /status/N    an empty answer with status N
  /cookie      sets the cookie "sid"; /cookie/check answers with the Cookie header it received
"""

import email.parser
import email.policy
import gzip
import argparse
import json
import ssl
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TEXT = "Grüße aus dem Test – " * 50


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, data, content_type="application/json; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def answer_json(self, value):
        self.answer(200, json.dumps(value).encode("utf-8"))

    def echo(self):
        data = self.body()
        self.answer_json({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": data.decode("utf-8", errors="replace"),
            "length": len(data),
        })

    def multipart(self):
        data = self.body()
        raw = b"Content-Type: " + self.headers["Content-Type"].encode("ascii") + b"\r\n\r\n" + data
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(raw)
        parts = []
        for part in message.iter_parts():
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "type": part.get_content_type(),
                "length": len(payload),
                "text": payload.decode("utf-8", errors="replace"),
            })
        self.answer_json({"type": message.get_content_type(), "length": len(data), "parts": parts})

    def dispatch(self):
        path = self.path.split("?", 1)[0]
        if path == "/echo":
            self.echo()
        elif path == "/multipart":
            self.multipart()
        elif path == "/deflate":
            self.body()
            self.answer(200, zlib.compress(TEXT.encode("utf-8")), "text/plain; charset=utf-8",
                        [("Content-Encoding", "deflate")])
        elif path == "/gzip":
            self.body()
            self.answer(200, gzip.compress(TEXT.encode("utf-8")), "text/plain; charset=utf-8",
                        [("Content-Encoding", "gzip")])
        elif path == "/chunked":
            self.body()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"Hello, ", b"chunked ", b"world"):
                self.wfile.write(b"%x;name=value\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0;last\r\nX-Trailer: done\r\n\r\n")
        elif path == "/close":
            self.body()
            self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.end_headers()
            self.wfile.write(TEXT.encode("utf-8"))
            self.close_connection = True
        elif path.startswith("/status/"):
            self.body()
            self.answer(int(path[8:]), b"status page", "text/plain")
        elif path == "/cookie":
            self.body()
            self.answer(200, b"set", "text/plain", [("Set-Cookie", "sid=abc123; Path=/"),
                                                    ("Set-Cookie", "other=1; Domain=elsewhere.example")])
        elif path == "/cookie/check":
            self.body()
            self.answer(200, (self.headers.get("Cookie") or "").encode("utf-8"), "text/plain")
        else:
            self.body()
            self.answer(404, b"not found", "text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = dispatch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="serve HTTPS with this certificate (and --key)")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test: when it closes our standard input or terminates us.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
