#!/usr/bin/env python3
"""Load test of the running cvnsrvr (CTest label "load": ctest -L load runs it alone, ctest -LE load skips it):
32 keep-alive connections in parallel, each logging in and then making 1,000 requests (keep-alive, effective access
and a static file in turn); and 512 connections open at once (far more than the server's threads), each making 12.
Every answer must be right and carry the connection's own session, and the request log must hold one line per
request."""

import csv
import json
import os
import shutil
import tempfile
import threading
import time
import unittest

from cvnserver import CvnServer, session_cookie

CONNECTIONS = 32
REQUESTS = 1000
PAGE = b"<html><body>load</body></html>\n"
ADMIN_ROLES = ["Administrators", "Public"]


class LoadTest(unittest.TestCase):
    def test_parallel_keep_alive_sessions(self):
        self.run_sessions(CONNECTIONS, REQUESTS, {})

    def test_many_more_connections_than_threads(self):
        # 512 open connections against 64 threads: waiting between requests, a connection holds no thread.
        self.run_sessions(512, 12, {"Max Num Threads": 64, "Thread Cache Size": 16})

    def run_sessions(self, connections, requests, settings):
        work = tempfile.mkdtemp(prefix="cvnsrvr-load-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        os.mkdir(os.path.join(work, "www"))
        with open(os.path.join(work, "www", "page.html"), "wb") as f:
            f.write(PAGE)
        server = CvnServer(work, dict({"Content Directory": "www", "Log Directory": "logs", "Request Logging": 1,
                                       "IP Address": "127.0.0.1", "Warn Default Password": 0}, **settings))
        failures = []
        sessions = [None] * connections
        start = threading.Barrier(connections)

        def client(index):
            try:
                # Even connections log in as Administrator, odd ones as Anonymous: a mixed-up session shows up as
                # the wrong roles as well as the wrong cookie.
                user, password, roles = (("Administrator", "WJPHarbors", ADMIN_ROLES) if index % 2 == 0
                                         else ("Anonymous", "", ["Public"]))
                connection = server.connection(timeout=60)
                start.wait()
                status, body, cookie = server.authenticate(user, password, connection=connection)
                if status != 200 or not cookie:
                    raise AssertionError("login %d: %s %s" % (index, status, body))
                sessions[index] = cookie
                for n in range(requests):
                    kind = n % 3
                    if kind == 0:
                        status, _, headers, body = server.request("POST", "/keepalive", b"", cookie=cookie,
                                                                  connection=connection)
                        ok = status == 200 and body == b"" and session_cookie(headers) == cookie
                    elif kind == 1:
                        status, _, headers, body = server.request(
                            "GET", "/authentication?method=geteffectiveaccess", cookie=cookie, connection=connection)
                        ok = (status == 200 and session_cookie(headers) == cookie and
                              json.loads(body)["Roles"] == roles)
                    else:
                        status, _, headers, body = server.request("GET", "/page.html", connection=connection)
                        ok = status == 200 and body == PAGE and "set-cookie" not in headers
                    if not ok:
                        raise AssertionError("connection %d request %d: %s %r %r" % (index, n, status, headers, body))
                connection.close()
            except Exception as e:  # reported by the main thread
                failures.append(repr(e))

        began = time.monotonic()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=600)
        elapsed = time.monotonic() - began
        code, _, errors = server.stop()
        self.assertEqual(code, 0, errors)
        self.assertEqual(failures, [])
        self.assertEqual(len(set(sessions)), connections)
        print("\n%d requests in %.1f s (%.0f/s)" % (connections * (requests + 1), elapsed,
                                                     connections * (requests + 1) / elapsed))

        # The request log: one CSV line per request, all written by the time the server has stopped.
        folder = os.path.join(work, "logs", "Request")
        rows = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), newline="", encoding="utf-8") as f:
                rows += list(csv.reader(f))
        urls = {}
        for row in rows:
            self.assertEqual(len(row), 16, row)
            urls[row[6]] = urls.get(row[6], 0) + 1
        expected = {
            "/authentication?method=authenticate": connections,
            "/keepalive": connections * len(range(0, requests, 3)),
            "/authentication?method=geteffectiveaccess": connections * len(range(1, requests, 3)),
            "/page.html": connections * len(range(2, requests, 3)),
        }
        self.assertEqual(urls, expected)
        self.assertTrue(all(row[12] == "200" for row in rows))


if __name__ == "__main__":
    unittest.main()
