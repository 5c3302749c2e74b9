#!/usr/bin/env python3
"""Load test of the running cvnsrvr (CTest label "load": ctest -L load runs it alone, ctest -LE load skips it):
32 keep-alive connections in parallel, each logging in and then making 1,000 requests (keep-alive, effective access
and a static file in turn). Every answer must be right and carry the connection's own session, and the request log
must hold one line per request."""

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
        work = tempfile.mkdtemp(prefix="cvnsrvr-load-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        os.mkdir(os.path.join(work, "www"))
        with open(os.path.join(work, "www", "page.html"), "wb") as f:
            f.write(PAGE)
        server = CvnServer(work, {"Content Directory": "www", "Log Directory": "logs", "Request Logging": 1,
                                  "IP Address": "127.0.0.1", "Warn Default Password": 0})
        failures = []
        sessions = [None] * CONNECTIONS
        start = threading.Barrier(CONNECTIONS)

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
                for n in range(REQUESTS):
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
        threads = [threading.Thread(target=client, args=(i,)) for i in range(CONNECTIONS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=600)
        elapsed = time.monotonic() - began
        code, _, errors = server.stop()
        self.assertEqual(code, 0, errors)
        self.assertEqual(failures, [])
        self.assertEqual(len(set(sessions)), CONNECTIONS)
        print("\n%d requests in %.1f s (%.0f/s)" % (CONNECTIONS * (REQUESTS + 1), elapsed,
                                                     CONNECTIONS * (REQUESTS + 1) / elapsed))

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
            "/authentication?method=authenticate": CONNECTIONS,
            "/keepalive": CONNECTIONS * len(range(0, REQUESTS, 3)),
            "/authentication?method=geteffectiveaccess": CONNECTIONS * len(range(1, REQUESTS, 3)),
            "/page.html": CONNECTIONS * len(range(2, REQUESTS, 3)),
        }
        self.assertEqual(urls, expected)
        self.assertTrue(all(row[12] == "200" for row in rows))


if __name__ == "__main__":
    unittest.main()
