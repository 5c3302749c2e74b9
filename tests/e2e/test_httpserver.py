#!/usr/bin/env python3
"""End-to-end test of the HTTP server: the manager runs on an ephemeral loopback port (the cvn_test_httpserver
fixture) over a content folder, and curl, http.client and raw sockets talk to it."""

import csv
import email.utils
import gzip
import http.client
import io
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import zlib

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
SERVER = os.path.join(BUILD_DIR, "cvn_test_httpserver")
WAIT = 20  # seconds: generous for a loaded 2-core machine

INDEX = ("<html><body>" + "Corvane static content, compressible text. " * 500 + "</body></html>\n").encode()
SECRET = b"sibling-folder-secret\n"


class Server:
    """The fixture process; stop() ends it with Enter and waits, so that its request log is complete."""

    def __init__(self, content, *options, env=None):
        self.process = subprocess.Popen([SERVER, content, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.port = self._read_port()
        self.secure_port = self._read_port() if "--secure" in options else None

    def _read_port(self):
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.process.kill()
            raise RuntimeError("server did not start: %r %r" % (line, self.process.stderr.read()))
        return int(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write(b"\n")
            self.process.stdin.flush()
            self.process.wait(timeout=60)
        self.process.stdin.close()
        self.process.stdout.close()
        err = self.process.stderr.read()
        self.process.stderr.close()
        return self.process.returncode, err


class RawConnection:
    """A socket that sends raw bytes and reads responses one by one (status, headers, body by Content-Length)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk

    def read_response(self, head_request=False):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        version, code, message = (lines[0].split(" ", 2) + [""])[:3]
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        length = 0 if head_request or code in ("304", "100") else int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(code), message, headers, body

    def closed_by_server(self):
        """True when the server closes the connection (with nothing more sent) within WAIT seconds."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return not self.buffer
                self.buffer += chunk
        except (ConnectionResetError, socket.timeout):
            return False


def request(host_port, method, path, headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", host_port, timeout=WAIT)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.reason, dict((k.lower(), v) for k, v in response.getheaders()), \
            response.read()
    finally:
        connection.close()


class HTTPServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvn-httpserver-e2e.")
        cls.www = os.path.join(cls.dir, "www")
        os.makedirs(os.path.join(cls.www, "sub"))
        # A sibling folder whose name differs only by letter case, and a file outside the content folder.
        os.makedirs(os.path.join(cls.dir, "WWW"))
        with open(os.path.join(cls.dir, "WWW", "secret.txt"), "wb") as f:
            f.write(SECRET)
        with open(os.path.join(cls.dir, "www-secret.txt"), "wb") as f:
            f.write(SECRET)
        with open(os.path.join(cls.www, "index.html"), "wb") as f:
            f.write(INDEX)
        with open(os.path.join(cls.www, "style.css"), "wb") as f:
            f.write(b"body { color: black; }\n" * 100)
        with open(os.path.join(cls.www, "data.bin"), "wb") as f:
            f.write(os.urandom(200000))
        with open(os.path.join(cls.www, "sub", "a.txt"), "wb") as f:
            f.write(b"sub text\n")
        with open(os.path.join(cls.www, ".hidden"), "wb") as f:
            f.write(SECRET)
        os.makedirs(os.path.join(cls.www, ".git"))
        with open(os.path.join(cls.www, ".git", "config"), "wb") as f:
            f.write(SECRET)
        os.mkfifo(os.path.join(cls.www, "pipe.txt"))
        os.symlink(os.path.join(cls.dir, "www-secret.txt"), os.path.join(cls.www, "out.txt"))
        os.symlink(os.path.join(cls.dir, "WWW"), os.path.join(cls.www, "outdir"))
        os.symlink("sub/a.txt", os.path.join(cls.www, "inside.txt"))
        cls.logs = os.path.join(cls.dir, "logs")
        # Files unchanged for 50 ms are kept in memory, so that the tests below see kept copies.
        cls.server = Server(cls.www, "--cors", "--timeout", "5", "--max-request-size", "100000", "--log", cls.logs,
                            "--settle", "50")
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def raw(self):
        connection = RawConnection(self.port)
        self.addCleanup(connection.close)
        return connection

    # ---- Files, compression and conditions ----------------------------------------------------------------------

    def test_curl_compressed_gets_gzip_that_matches_the_file(self):
        out = os.path.join(self.dir, "curl-out.html")
        result = subprocess.run(["curl", "-s", "--compressed", "-D", "-", "-o", out,
                                 "http://127.0.0.1:%d/index.html" % self.port], capture_output=True, timeout=WAIT * 3)
        self.assertEqual(result.returncode, 0, result.stderr)
        head = result.stdout.decode("latin-1").lower()
        self.assertIn("content-encoding: gzip", head)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), INDEX)
        # The announced length is that of the compressed body.
        status, _, headers, body = request(self.port, "GET", "/index.html", {"Accept-Encoding": "gzip"})
        self.assertEqual((status, headers["content-encoding"]), (200, "gzip"))
        self.assertEqual(int(headers["content-length"]), len(body))
        self.assertLess(len(body), len(INDEX) // 10)
        self.assertEqual(gzip.decompress(body), INDEX)

    def test_deflate_only_gives_a_zlib_body_and_other_types_are_not_compressed(self):
        status, _, headers, body = request(self.port, "GET", "/index.html", {"Accept-Encoding": "deflate"})
        self.assertEqual((status, headers.get("content-encoding")), (200, "deflate"))
        self.assertEqual(zlib.decompress(body), INDEX)
        for path in ("/style.css", "/data.bin"):
            status, _, headers, body = request(self.port, "GET", path, {"Accept-Encoding": "gzip, deflate"})
            self.assertEqual(status, 200)
            self.assertNotIn("content-encoding", headers)
        with open(os.path.join(self.www, "data.bin"), "rb") as f:
            self.assertEqual(body, f.read())

    def test_compressed_bodies_follow_file_changes_and_answers_say_what_they_vary_by(self):
        path = os.path.join(self.www, "changing.html")

        def write(text, seconds):
            with open(path, "wb") as f:
                f.write(text)
            os.utime(path, (seconds, seconds))

        def get(encoding="gzip"):
            status, _, headers, body = request(self.port, "GET", "/changing.html", {"Accept-Encoding": encoding})
            self.assertEqual(status, 200)
            return headers, body

        first = b"<p>" + b"first version of the page. " * 2000 + b"</p>\n"
        write(first, 1700000000)
        for _ in range(2):  # compressed once, then the kept copy
            headers, body = get()
            self.assertEqual((headers["content-encoding"], gzip.decompress(body)), ("gzip", first))
            self.assertEqual(headers["vary"], "Accept-Encoding")
            self.assertEqual(headers["last-modified"], email.utils.formatdate(1700000000, usegmt=True))
        # Another content of the same size with another time, then of another size with the same time: each is
        # sent as it now is, never the copy of the earlier file.
        second = first.replace(b"first ", b"other ")
        write(second, 1700000100)
        self.assertEqual(gzip.decompress(get()[1]), second)
        third = b"<p>small</p>\n"
        write(third, 1700000100)
        self.assertEqual(gzip.decompress(get()[1]), third)
        self.assertEqual(zlib.decompress(get("deflate")[1]), third)
        # A coding weighed q=0 is refused; the plain file still says it varies by encoding.
        headers, body = get("gzip;q=0, deflate;q=0")
        self.assertNotIn("content-encoding", headers)
        self.assertEqual((body, headers["vary"]), (third, "Accept-Encoding"))
        # The time it carries comes back as If-Modified-Since and answers 304.
        status = request(self.port, "GET", "/changing.html", {"If-Modified-Since": headers["last-modified"]})[0]
        self.assertEqual(status, 304)
        # Files that are never compressed carry the time but do not vary.
        headers = request(self.port, "GET", "/data.bin", {"Accept-Encoding": "gzip"})[2]
        self.assertIn("last-modified", headers)
        self.assertNotIn("vary", headers)

    def test_kept_files_follow_every_change(self):
        # A small file is kept whole; of a larger one only where its name led, and its compressed body.
        for name, times in (("kept.txt", 1), ("large.txt", 5000)):
            with self.subTest(name=name):
                self.check_kept_file_follows_every_change(name, times)

    def check_kept_file_follows_every_change(self, name, times):
        path = os.path.join(self.www, name)

        def write(data, target=path):
            with open(target, "wb") as f:
                f.write(data * times)

        def get(headers=None):
            status, _, headers, body = request(self.port, "GET", "/" + name, headers)
            return status, headers, body

        def text(answer, coding=None):
            """The repeated 5 bytes of an answer (decompressed), checked whole."""
            self.assertEqual(answer[1].get("content-encoding"), coding)
            data = gzip.decompress(answer[2]) if coding else answer[2]
            self.assertEqual(data, data[:5] * times)
            return data[:5]

        def gzipped():
            return text(get({"Accept-Encoding": "gzip"}), "gzip")

        write(b"one-1")
        time.sleep(0.2)  # settled: kept from the first answer on
        for _ in range(3):
            status, headers, body = get()
            self.assertEqual((status, text((status, headers, body)), headers["content-length"]),
                             (200, b"one-1", str(5 * times)))
        self.assertEqual([gzipped() for _ in range(2)], [b"one-1"] * 2)
        head = request(self.port, "HEAD", "/" + name)
        self.assertEqual((head[0], head[2]["content-length"], head[3]), (200, str(5 * times), b""))
        self.assertEqual(get({"If-Modified-Since": headers["last-modified"]})[0], 304)
        # Written again with the same size and time: answered with the new bytes at once, plain and compressed.
        stamp = os.stat(path)
        write(b"two-2")
        os.utime(path, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        self.assertEqual(gzipped(), b"two-2")
        self.assertEqual(text(get()), b"two-2")
        time.sleep(0.2)
        self.assertEqual([text(get()) for _ in range(2)], [b"two-2"] * 2)
        self.assertEqual([gzipped() for _ in range(2)], [b"two-2"] * 2)
        # Replaced by another file, then removed.
        other = os.path.join(self.www, name + ".new")
        write(b"three", other)
        os.utime(other, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        os.rename(other, path)
        self.assertEqual(gzipped(), b"three")
        self.assertEqual(text(get()), b"three")
        os.remove(path)
        self.assertEqual(get()[0], 404)
        self.assertEqual(request(self.port, "GET", "/" + name, {"Accept-Encoding": "gzip"})[0], 404)

    def test_default_document_and_folders(self):
        status, _, headers, body = request(self.port, "GET", "/")
        self.assertEqual((status, headers["content-type"], body), (200, "text/html", INDEX))
        # A folder without the trailing "/" is no file: 404 here.
        self.assertEqual(request(self.port, "GET", "/sub")[0], 404)
        self.assertEqual(request(self.port, "GET", "/sub/a.txt")[3], b"sub text\n")
        # A link that stays inside the folder is served.
        self.assertEqual(request(self.port, "GET", "/inside.txt")[3], b"sub text\n")

    def test_if_modified_since_compares_whole_seconds(self):
        path = os.path.join(self.www, "dated.txt")
        with open(path, "wb") as f:
            f.write(b"dated\n")
        # A file time with a fraction of a second, as file systems keep them.
        modified = 1700000000
        os.utime(path, ns=(modified * 10**9 + 750 * 10**6, modified * 10**9 + 750 * 10**6))
        same = email.utils.formatdate(modified, usegmt=True)
        status, message, headers, body = request(self.port, "GET", "/dated.txt", {"If-Modified-Since": same})
        self.assertEqual((status, message, body), (304, "Not Modified", b""))
        self.assertNotIn("content-length", headers)
        later = email.utils.formatdate(modified + 60, usegmt=True) + "; length=6"
        self.assertEqual(request(self.port, "GET", "/dated.txt", {"If-Modified-Since": later})[0], 304)
        earlier = email.utils.formatdate(modified - 1, usegmt=True)
        self.assertEqual(request(self.port, "GET", "/dated.txt", {"If-Modified-Since": earlier})[::3],
                         (200, b"dated\n"))
        self.assertEqual(request(self.port, "GET", "/dated.txt", {"If-Modified-Since": "yesterday"})[0], 200)

    def test_head_never_carries_a_body(self):
        # Each HEAD is followed by a GET on the same connection: a body after any HEAD would be read as the next
        # response's status line.
        connection = self.raw()
        for path, status in (("/index.html", 200), ("/nope", 404), ("/echo", 405)):
            connection.send(b"HEAD %s HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n" % path.encode())
            code, _, headers, _ = connection.read_response(head_request=True)
            self.assertEqual(code, status, path)
            if path == "/index.html":
                self.assertEqual(int(headers["content-length"]), len(INDEX))
                self.assertNotIn("content-encoding", headers)
            connection.send(b"GET /sub/a.txt HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(connection.read_response()[::3], (200, b"sub text\n"), path)

    # ---- Cross-origin preflights --------------------------------------------------------------------------------

    def test_options_preflight(self):
        status, _, headers, body = request(self.port, "OPTIONS", "/api", {
            "Origin": "http://app.example", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "X-Token, Content-Type"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["access-control-allow-origin"], "http://app.example")
        self.assertEqual(headers["access-control-allow-credentials"], "true")
        self.assertEqual(headers["access-control-allow-methods"], "POST, PUT, HEAD, GET, DELETE, OPTIONS")
        self.assertEqual(headers["access-control-allow-headers"], "X-Token, Content-Type")
        self.assertEqual(headers["access-control-max-age"], "1728000")
        self.assertEqual((headers["content-length"], body), ("0", b""))
        status, message, _, body = request(self.port, "OPTIONS", "/api")
        self.assertEqual((status, message, body), (400, "Invalid OPTIONS request", b"Error 400: Invalid OPTIONS request"))
        # With cross-origin resources off.
        server = Server(self.www)
        try:
            status, message, headers, _ = request(server.port, "OPTIONS", "/", {"Origin": "http://app.example"})
            self.assertEqual((status, message), (400, "Cross-origin resource sharing not supported"))
            self.assertNotIn("access-control-allow-origin", headers)
        finally:
            code, err = server.stop()
            self.assertEqual(code, 0, err.decode("utf-8", "replace")[-4000:])

    # ---- Status table on raw sockets ----------------------------------------------------------------------------

    def test_status_table(self):
        # (request, status, whether the connection closes after the answer)
        cases = [
            (b"GET /nope HTTP/1.1\r\nHost: t\r\n\r\n", 404, False),
            (b"GET / HTTP/1.1\r\n\r\n", 404, False),  # no Host
            (b"GET /echo HTTP/1.1\r\nHost: t\r\n\r\n", 405, False),
            (b"BREW / HTTP/1.1\r\nHost: t\r\n\r\n", 501, False),
            (b"GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505, False),
            (b"GET / HTTP/1.0\r\nHost: t\r\n\r\n", 200, False),
            (b"OPTIONS / HTTP/1.1\r\nHost: t\r\n\r\n", 400, False),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\n\r\n", 411, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\n\r\n", 413, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\nExpect: 100-continue\r\n\r\n", 417, True),
            (b"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n", 431, True),
            # Smuggling: duplicated or malformed lengths, and any Transfer-Encoding.
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3, 3\r\n\r\nabc", 400, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: +3\r\n\r\nabc", 400, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length : 3\r\n\r\nabc", 400, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501, True),
            (b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 501,
             True),
            # Malformed request lines and targets.
            (b"GET /\r\nHost: t\r\n\r\n", 400, True),
            (b"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, True),
            (b"GET / JUNK/1.1\r\nHost: t\r\n\r\n", 400, True),
            # Early answers that leave a body unread close the connection.
            (b"GET /nope HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 404, True),  # no Host
            (b"PUT /x HTTP/2.0\r\nHost: t\r\nContent-Length: 5\r\n\r\n", 505, True),
            (b"BREW / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n", 501, True),
            (b"GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 200, True),
        ]
        for raw, status, closes in cases:
            with self.subTest(request=raw[:60]):
                connection = RawConnection(self.port)
                try:
                    connection.send(raw)
                    code, message, headers, body = connection.read_response()
                    self.assertEqual(code, status, (message, body[:200]))
                    self.assertEqual(headers["connection"], "close" if closes else "keep-alive")
                    if closes:
                        self.assertTrue(connection.closed_by_server())
                    else:
                        connection.send(b"GET /sub/a.txt HTTP/1.1\r\nHost: t\r\n\r\n")
                        self.assertEqual(connection.read_response()[::3], (200, b"sub text\n"))
                finally:
                    connection.close()

    def test_error_bodies_and_messages(self):
        connection = self.raw()
        connection.send(b"GET / HTTP/3.0\r\nHost: t\r\n\r\n")
        code, message, headers, body = connection.read_response()
        self.assertEqual((code, message, body), (505, "HTTP HTTP/3.0 not supported",
                                                 b"Error 505: HTTP HTTP/3.0 not supported"))
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        connection.send(b"BREW / HTTP/1.1\r\nHost: t\r\n\r\n")
        self.assertEqual(connection.read_response()[:2], (501, "Method not implemented"))

    def test_expect_continue_with_an_allowed_body(self):
        connection = self.raw()
        connection.send(b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        b"Content-Length: 7\r\nExpect: 100-continue\r\n\r\n")
        self.assertEqual(connection.read_response()[:2], (100, "Continue"))
        connection.send(b"a=1&b=2")
        code, _, _, body = connection.read_response()
        self.assertEqual(code, 200)
        self.assertIn(b"form:a=1\nform:b=2\n", body)

    def test_a_body_that_stops_arriving_is_never_handled(self):
        connection = self.raw()
        connection.send(b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabcde")
        # The server's time-out is 5 s: it closes without answering.
        self.assertTrue(connection.closed_by_server())

    # ---- Keep-alive and pipelining ------------------------------------------------------------------------------

    def test_pipelined_requests_on_one_connection(self):
        connection = self.raw()
        body = b"q=%26&r=2"
        connection.send(b"GET /sub/a.txt HTTP/1.1\r\nHost: t\r\n\r\n"
                        b"HEAD /index.html HTTP/1.1\r\nHost: t\r\n\r\n"
                        b"POST /echo?x=1 HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        b"Content-Length: %d\r\n\r\n%s" % (len(body), body) +
                        b"GET /nope HTTP/1.1\r\nHost: t\r\n\r\n"
                        b"GET /data.bin HTTP/1.1\r\nHost: t\r\n\r\n")
        self.assertEqual(connection.read_response()[::3], (200, b"sub text\n"))
        self.assertEqual(connection.read_response(head_request=True)[0], 200)
        code, _, _, echoed = connection.read_response()
        self.assertEqual(code, 200)
        self.assertIn(b"form:q=&\nform:r=2\nparam:x=1\n", echoed)
        self.assertEqual(connection.read_response()[0], 404)
        code, _, _, data = connection.read_response()
        with open(os.path.join(self.www, "data.bin"), "rb") as f:
            self.assertEqual((code, data), (200, f.read()))
        # Many small requests in one send, split at odd places.
        stream = b"".join(b"GET /sub/a.txt HTTP/1.1\r\nHost: t\r\n\r\n" for _ in range(50))
        for start in range(0, len(stream), 333):
            connection.send(stream[start:start + 333])
        for _ in range(50):
            self.assertEqual(connection.read_response()[::3], (200, b"sub text\n"))

    def test_http_client_keep_alive(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        self.addCleanup(connection.close)
        for _ in range(20):
            connection.request("GET", "/sub/a.txt")
            response = connection.getresponse()
            self.assertEqual((response.status, response.read()), (200, b"sub text\n"))
            self.assertEqual(response.getheader("Keep-Alive"), "timeout=5, max=65536")

    # ---- Confinement to the content folder -----------------------------------------------------------------------

    def test_traversal_attempts_are_refused(self):
        paths = [
            b"/../www-secret.txt", b"/../WWW/secret.txt", b"/%2e%2e/www-secret.txt", b"/%2E%2E/WWW/secret.txt",
            b"/sub/../../www-secret.txt", b"/..%2fwww-secret.txt", b"/%2e%2e%2fWWW%2fsecret.txt",
            b"/sub/..%2f..%2fWWW/secret.txt", b"/./../www-secret.txt",
            b"/out.txt", b"/outdir/secret.txt",  # links that lead out
            b"/pipe.txt",  # a FIFO would hang a thread
            b"/.hidden", b"/.git/config", b"/sub/../.hidden", b"/%2ehidden",
            b"/" + os.path.join(self.dir, "www-secret.txt").encode(),
            b"//" + os.path.join(self.dir, "www-secret.txt").encode().lstrip(b"/"),
        ]
        for path in paths:
            with self.subTest(path=path):
                connection = RawConnection(self.port)
                try:
                    connection.send(b"GET %s HTTP/1.1\r\nHost: t\r\n\r\n" % path)
                    code, _, _, body = connection.read_response()
                    self.assertEqual(code, 404)
                    self.assertNotIn(SECRET, body)
                finally:
                    connection.close()
        # The server still answers (no thread hangs on the FIFO).
        self.assertEqual(request(self.port, "GET", "/sub/a.txt")[0], 200)


class RequestLogTest(unittest.TestCase):
    """One CSV line per request in the day's file of the log folder, written by the time the server has stopped."""

    def test_one_csv_line_per_request(self):
        work = tempfile.mkdtemp(prefix="cvn-httplog-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        www = os.path.join(work, "www")
        os.mkdir(www)
        with open(os.path.join(www, "a.txt"), "wb") as f:
            f.write(b"abc\n")
        logs = os.path.join(work, "logs", "Request")  # made with its parent
        server = Server(www, "--log", logs)
        try:
            sent = [
                ("GET", "/a.txt", {"User-Agent": "e2e-agent", "Referer": "http://ref.example/"}, None, 200),
                ("POST", "/echo?x=1", {"Content-Type": "text/plain; charset=utf-8"}, "h\u00e9llo".encode(), 200),
                ("GET", "/missing \"quoted\"", {}, None, 404),
                ("HEAD", "/a.txt", {}, None, 200),
            ]
            for method, path, headers, body, status in sent:
                quoted = path.replace(" ", "%20").replace('"', "%22")
                self.assertEqual(request(server.port, method, quoted, headers, body)[0], status)
            connection = RawConnection(server.port)
            connection.send(b"BREW / HTTP/1.1\r\nHost: raw\r\n\r\n")
            self.assertEqual(connection.read_response()[0], 501)
            connection.close()
        finally:
            code, err = server.stop()
            self.assertEqual(code, 0, err.decode("utf-8", "replace")[-4000:])
        files = os.listdir(logs)
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0], r"^\d{8}\.log$")
        with open(os.path.join(logs, files[0]), "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(b"\r\n"))
        rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
        self.assertEqual(len(rows), len(sent) + 1)
        for row in rows:
            self.assertEqual(len(row), 16, row)
            email.utils.parsedate_to_datetime(row[0])  # an HTTP date
            self.assertEqual((row[1], row[2]), ("127.0.0.1", "HTTP"))
        get, post, missing, head, brew = rows
        self.assertEqual(get[3:10], ["127.0.0.1:%d" % server.port, "HTTP/1.1", "GET", "/a.txt", "e2e-agent",
                                     "http://ref.example/", ""])
        self.assertEqual(get[12:], ["200", "", "text/plain", "4"])
        # The POST's text body counts characters; its answer is the echo report.
        self.assertEqual((post[5], post[6], post[9], post[10]), ("POST", "/echo?x=1", "text/plain; charset=utf-8", "5"))
        self.assertEqual((post[12], post[14]), ("200", "text/plain; charset=utf-8"))
        self.assertGreater(int(post[15]), 0)
        # The decoded URL with its quotes survives the CSV quoting.
        self.assertEqual((missing[6], missing[12], missing[13]), ('/missing "quoted"', "404", "Resource not found"))
        self.assertEqual((head[5], head[15]), ("HEAD", "4"))
        self.assertEqual((brew[3], brew[5], brew[12], brew[13]), ("raw", "BREW", "501", "Method not implemented"))
        for row in rows:
            self.assertGreaterEqual(int(row[11]), 0)  # execution time in milliseconds


class HTTPSServerTest(unittest.TestCase):
    """The same server on its TLS listener: files travel through the TLS manager's buffer instead of sendfile()."""

    def test_static_files_over_tls(self):
        work = tempfile.mkdtemp(prefix="cvn-https-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        env = dict(os.environ, CVN_CERTIFICATE_STORE=os.path.join(work, "store"))
        made = subprocess.run([os.path.join(BUILD_DIR, "cvncert"), "localhost", "-c"], env=env, capture_output=True,
                              timeout=120)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        root = os.path.join(work, "store", "CURRENT_USER", "Root", "CVNRootCA.pem")
        www = os.path.join(work, "www")
        os.mkdir(www)
        data = os.urandom(300000)
        with open(os.path.join(www, "data.bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(www, "index.html"), "wb") as f:
            f.write(INDEX)
        server = Server(www, "--secure", env=env)
        try:
            base = "https://localhost:%d" % server.secure_port
            for path, expected, extra in (("/data.bin", data, []), ("/index.html", INDEX, ["--compressed"])):
                out = os.path.join(work, "out")
                result = subprocess.run(["curl", "-sS", "--cacert", root, "-o", out, "-D", "-", *extra, base + path],
                                        capture_output=True, timeout=WAIT * 3)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), expected, path)
                if extra:
                    self.assertIn(b"content-encoding: gzip", result.stdout.lower())
            # The plain listener serves the same files.
            self.assertEqual(request(server.port, "GET", "/data.bin")[3], data)
        finally:
            code, err = server.stop()
            self.assertEqual(code, 0, err.decode("utf-8", "replace")[-4000:])


if __name__ == "__main__":
    unittest.main()
