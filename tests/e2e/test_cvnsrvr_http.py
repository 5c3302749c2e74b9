#!/usr/bin/env python3
"""End-to-end tests of the running cvnsrvr over HTTP and HTTPS: static content through the full server, the
authentication and keep-alive interfaces with their session cookie, method and resource errors, the event log, and the
server's own files, which are never sent as content."""

import datetime
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from cvnserver import CVNCERT, CvnServer, session_cookie

INDEX = b"<html><body><h1>Corvane</h1></body></html>\n"
PASSWORD = "e2e-admin-secret"


class ServerTest(unittest.TestCase):
    """One server for the class: content in www/, logs and server database in the work folder, the secure listener
    with a certificate that cvncert made in a temporary store."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-http-e2e.")
        www = os.path.join(cls.dir, "www")
        os.makedirs(os.path.join(www, "docs"))
        with open(os.path.join(www, "index.html"), "wb") as f:
            f.write(INDEX)
        with open(os.path.join(www, "docs", "notes.txt"), "wb") as f:
            f.write(b"plain notes\n")
        cls.env = dict(os.environ, CVN_CERTIFICATE_STORE=os.path.join(cls.dir, "store"))
        made = subprocess.run([CVNCERT, "localhost", "-c"], env=cls.env, capture_output=True, timeout=120)
        assert made.returncode == 0, made.stdout + made.stderr
        cls.root = os.path.join(cls.dir, "store", "CURRENT_USER", "Root", "CVNRootCA.pem")
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Default Document": "index.html", "Database Directory": "db",
            "Log Directory": "logs", "Logging": 1, "Request Logging": 1, "Databases Resource Name": "data",
            "IP Address": "127.0.0.1", "Secure Port": 0, "Certificate Name": "localhost",
            "Default Administrator Password": PASSWORD,
        }, env=cls.env)

    @classmethod
    def tearDownClass(cls):
        code, cls.output, cls.errors = cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert code == 0, cls.errors

    def request(self, *args, **kwargs):
        return self.server.request(*args, **kwargs)

    def login(self, user="Administrator", password=PASSWORD):
        status, body, cookie = self.server.authenticate(user, password)
        self.assertEqual(status, 200, body)
        return json.loads(body), cookie

    # ---- Static content --------------------------------------------------------------------------------------------

    def test_static_files_through_the_full_server(self):
        for path in ("/", "/index.html"):
            status, _, headers, body = self.request("GET", path)
            self.assertEqual((status, headers["content-type"], body), (200, "text/html", INDEX))
        self.assertEqual(self.request("GET", "/docs/notes.txt")[3], b"plain notes\n")
        status, _, headers, body = self.request("HEAD", "/docs/notes.txt")
        self.assertEqual((status, headers["content-length"], body), (200, "12", b""))

    def test_static_file_over_https_with_curl(self):
        url = "https://localhost:%d/docs/notes.txt" % self.server.secure_port
        result = subprocess.run(["curl", "-sS", "--cacert", self.root, url], capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, b"plain notes\n"), result.stderr)
        # Over TLS the session cookie is marked Secure.
        result = subprocess.run(["curl", "-sS", "-D", "-", "--cacert", self.root, "-H", "Content-Type: application/json",
                                 "--data", json.dumps({"User": "Anonymous", "Password": ""}),
                                 "https://localhost:%d/authentication?method=authenticate" % self.server.secure_port],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        cookie = [line for line in result.stdout.decode().splitlines() if line.lower().startswith("set-cookie:")]
        self.assertEqual(len(cookie), 1, result.stdout)
        self.assertRegex(cookie[0], r"CVNSessionID=[0-9A-F]{64}; Path=/; Secure; HttpOnly; SameSite=Lax$")

    # ---- Authentication and keep-alive -----------------------------------------------------------------------------

    def test_authenticate_keepalive_access_and_deauthenticate(self):
        access, cookie = self.login()
        self.assertEqual(access["FullName"], "Administrator User")
        self.assertEqual(access["Roles"], ["Administrators", "Public"])
        self.assertEqual(len(access["Privileges"]), 62)
        self.assertEqual(access["Privileges"], sorted(access["Privileges"], key=str.upper))

        status, _, headers, body = self.request("POST", "/keepalive", cookie=cookie)
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertEqual(headers["set-cookie"], "CVNSessionID=%s; Path=/; HttpOnly; SameSite=Lax" % cookie)

        status, _, headers, body = self.request("GET", "/authentication?method=geteffectiveaccess", cookie=cookie)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"Roles": access["Roles"], "Privileges": access["Privileges"]})

        status, _, _, body = self.request("POST", "/authentication?method=deauthenticate", b"", cookie=cookie)
        self.assertEqual((status, body), (200, b""))
        for method, path in (("GET", "/authentication?method=geteffectiveaccess"), ("POST", "/keepalive"),
                             ("POST", "/authentication?method=deauthenticate")):
            status, reason, _, _ = self.request(method, path, b"" if method == "POST" else None, cookie=cookie)
            self.assertEqual((status, reason), (403, "Access denied, connection not authenticated"), path)

    def test_every_login_gets_a_new_session_and_anonymous_has_public_only(self):
        _, first = self.login()
        _, second = self.login()
        self.assertNotEqual(first, second)
        # A login that came with a cookie still gets a new session.
        status, _, headers, body = self.request(
            "POST", "/authentication?method=authenticate", json.dumps({"User": "", "Password": ""}), cookie=first)
        self.assertEqual(status, 200)
        self.assertNotIn(session_cookie(headers), (first, second))
        self.assertEqual(json.loads(body), {"FullName": "Anonymous User", "Roles": ["Public"], "Privileges": []})
        # The first session is still valid.
        self.assertEqual(self.request("POST", "/keepalive", cookie=first)[0], 200)

    def test_failed_logins_answer_500_with_the_reason_and_no_cookie(self):
        cases = [
            # (body, message)
            (json.dumps({"User": "Administrator", "Password": "wrong"}),
             "Authentication error for user Administrator (Invalid user or password)"),
            (json.dumps({"User": "nobody", "Password": "x"}),
             "Authentication error for user nobody (Invalid user or password)"),
            ('{"Password": "x", "User": "Administrator"}', 'Expected "User", instead found "Password" at 1'),
            ('{"User": "Administrator"}', 'Expected ",", instead found } at 24'),
            ('{"User": 7, "Password": "x"}', "Expected String, instead found 7 at 9"),
            ("", 'Missing "{"'),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                status, _, headers, answer = self.request("POST", "/authentication?method=authenticate", body)
                self.assertEqual((status, answer.decode()), (500, message))
                self.assertNotIn("set-cookie", headers)

    def test_method_and_resource_errors(self):
        _, cookie = self.login()
        cases = [
            # (method, path, status, reason, Allow)
            ("GET", "/keepalive", 405, "Method not allowed for this resource", "POST"),
            ("GET", "/KeepAlive", 405, "Method not allowed for this resource", "POST"),
            ("GET", "/authentication?method=authenticate", 405, "Method not allowed for this resource", "POST"),
            ("POST", "/authentication?method=geteffectiveaccess", 405, "Method not allowed for this resource", "GET"),
            ("DELETE", "/data/Sales", 405, "Method not allowed for this resource", "GET,POST"),
            ("GET", "/debugger?method=pause", 405, "Method not allowed for this resource", "POST"),
            ("GET", "/authentication", 400, "Required parameter method not specified", None),
            ("GET", "/administration", 400, "Required parameter method not specified", None),
            ("GET", "/authentication?method=nothing", 400, "Invalid method", None),
            ("GET", "/administration?method=nothing", 400, "Invalid method", None),
            ("GET", "/data", 400, "Required resource database not specified", None),
            ("GET", "/modules/", 400, "Required resource server module not specified", None),
            ("GET", "/applications", 400, "Required resource server application not specified", None),
            ("GET", "/unknown/x", 404, "Resource not found", None),
            # The databases resource was moved to /data by the INI file.
            ("GET", "/databases/Sales", 404, "Resource not found", None),
        ]
        for method, path, status, reason, allow in cases:
            with self.subTest(method=method, path=path):
                code, message, headers, _ = self.request(method, path, cookie=cookie)
                self.assertEqual((code, message), (status, reason))
                self.assertEqual(headers.get("allow"), allow)
        # The console program's resource handler marks even a miss as not to be cached.
        self.assertEqual(self.request("GET", "/unknown/x")[2]["cache-control"], "no-cache")
        # Resources that need a session.
        for method, path in (("GET", "/data/Sales"), ("GET", "/modules/demo"), ("POST", "/applications/shop"),
                             ("POST", "/debugger?method=pause")):
            with self.subTest(path=path):
                self.assertEqual(self.request(method, path, b"" if method == "POST" else None)[0], 403)
        # Objects that do not exist answer as the registries say.
        for path, message in (("/data/Sales", "The database Sales does not exist"),
                              ("/modules/demo", "The server module demo does not exist"),
                              ("/applications/shop", "The server application shop does not exist"),
                              ("/applications/shop?mode=DEBUG", "There is no active debug context for this session")):
            with self.subTest(path=path):
                self.assertEqual(self.request("GET", path, cookie=cookie)[::3], (500, message.encode()))

    def test_form_submit_handler(self):
        status, _, headers, body = self.request("POST", "/formsubmit", b"name=J%C3%BCrgen&city=Oslo",
                                                {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; charset=utf-8"))
        self.assertEqual(body.decode(), "name=J\u00fcrgen\r\ncity=Oslo\r\n")

    def test_client_supplied_session_parameters_are_replaced(self):
        # A query naming a session is no session: without a cookie the request is not authenticated.
        status = self.request("POST", "/keepalive?CVNSessionID=forged&CVNUserName=Administrator", b"")[0]
        self.assertEqual(status, 403)


class EventLogTest(unittest.TestCase):
    def test_events_of_a_run_land_in_the_event_log(self):
        work = tempfile.mkdtemp(prefix="cvnsrvr-events-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        server = CvnServer(work, {"Logging": 1, "Log Directory": "logs", "Secure Port": 4433})
        try:
            self.assertEqual(server.authenticate("Administrator", "wrong")[0], 500)
            status, _, cookie = server.authenticate("Administrator", "WJPHarbors")
            self.assertEqual(status, 200)
            self.assertEqual(server.request("POST", "/authentication?method=deauthenticate", b"", cookie=cookie)[0],
                             200)
        finally:
            code, _, errors = server.stop()
        self.assertEqual(code, 0)
        # The start warnings also reach standard error.
        self.assertIn("logins, passwords and session cookies travel unencrypted", errors)
        self.assertIn("The password for the Administrator user is still set to the default password", errors)
        folder = os.path.join(work, "logs", "System")
        name = datetime.date.today().strftime("%Y%m%d") + ".elog"
        self.assertEqual(os.listdir(folder), [name])
        with open(os.path.join(folder, name), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\r\n"))
        entries = [json.loads(line) for line in raw.decode().splitlines()]
        summary = [(e["Category"], e["ID"], e["Details"]) for e in entries]
        self.assertEqual(summary, [
            ("Warning", "ServerStart", {
                "Message": "A certificate name has not been configured so the 4433 secure server port has been "
                           "disabled and will not accept new requests; logins, passwords and session cookies travel "
                           "unencrypted over the plain port",
                "Name": "CVNSRVR"}),
            ("Warning", "Authentication", {
                "Message": "The password for the Administrator user is still set to the default password",
                "Name": "Administrator"}),
            ("Info", "ServerStart", {"Description": "Corvane 3 Web Server", "Name": "CVNSRVR"}),
            ("Error", "Authentication", {
                "Error": "Authentication error for user Administrator (Invalid user or password)",
                "SessionUser": "Administrator"}),
            ("Info", "Authentication", {"SessionUser": "Administrator"}),
            ("Info", "DeAuthentication", {"SessionUser": "Administrator"}),
            ("Info", "ServerStop", {"Description": "Corvane 3 Web Server", "Name": "CVNSRVR"}),
        ])
        for entry in entries:
            self.assertRegex(entry["Time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class PrivateFilesTest(unittest.TestCase):
    def test_the_servers_own_files_are_never_content(self):
        # Content, logs and INI share the INI's folder (an empty directory setting is that folder too).
        work = tempfile.mkdtemp(prefix="cvnsrvr-private-e2e.")
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "page.txt"), "wb") as f:
            f.write(b"public\n")
        server = CvnServer(work, {"Logging": 1, "Request Logging": 1, "Log Directory": ".", "Warn Default Password": 0})
        try:
            self.assertEqual(server.request("GET", "/page.txt")[::3], (200, b"public\n"))
            day = datetime.date.today().strftime("%Y%m%d")
            for path in ("/cvnsrvr.ini", "/System/%s.elog" % day, "/Request/%s.log" % day):
                with self.subTest(path=path):
                    # The request log is written in batches, a moment after the request.
                    deadline = time.monotonic() + 10
                    while not os.path.exists(os.path.join(work, path.lstrip("/"))) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(os.path.exists(os.path.join(work, path.lstrip("/"))), path)
                    self.assertEqual(server.request("GET", path)[0], 404)
        finally:
            stopped = server.stop()
        self.assertEqual(stopped[0], 0, stopped[2][-4000:])


if __name__ == "__main__":
    unittest.main()
