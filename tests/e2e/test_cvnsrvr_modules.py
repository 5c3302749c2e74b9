#!/usr/bin/env python3
"""End-to-end tests of server modules in the running cvnsrvr: the echo test module, uploaded and installed through
the administration interface, answers with the parameter block it was given (checked field by field), each response
kind reaches the client as specified, a library without its validation export fails and is unloaded, a file replaced
under a running request serves the next request while the running one finishes on the old library, and a module
guarded by a privilege the session lacks looks absent and leaves an Error event. Loaded libraries are observed in the
server's /proc/<pid>/maps (each version maps a private copy that keeps the file's name)."""

import glob
import json
import os
import shutil
import tempfile
import threading
import unittest
import urllib.parse

from cvnserver import ADMIN_PASSWORD, BUILD_DIR, CvnServer, SharedServer, wait_for

PASSWORD = ADMIN_PASSWORD
ECHO = os.path.join(BUILD_DIR, "libcvn_test_echomodule.so")
ECHO_B = os.path.join(BUILD_DIR, "libcvn_test_echomodule_b.so")
NOVALID = os.path.join(BUILD_DIR, "libcvn_test_novalidmodule.so")
# The body of the stream kinds: byte i is (i * 7 + 3) mod 256.
STREAM_BODY = bytes((i * 7 + 3) % 256 for i in range(100000))
UPLOAD_CHUNK = 64 * 1024


class ModulesTest(SharedServer, unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-modules-e2e.")
        cls.modules = os.path.join(cls.dir, "modules")
        os.makedirs(os.path.join(cls.dir, "www"))
        os.makedirs(cls.modules)
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Module Directory": "modules", "Database Directory": "db",
            "Log Directory": "logs", "Logging": 1, "Request Logging": 0, "IP Address": "127.0.0.1",
            "Default Administrator Password": PASSWORD,
        })
        cls.admin = cls.login()
        cls.install("echo", ECHO, "echo.so")

    # ---- Helpers -------------------------------------------------------------------------------------------------

    @classmethod
    def upload(cls, library, file_name, cookie=None):
        """Uploads the library into the module folder through the administration interface, in chunks."""
        with open(library, "rb") as f:
            data = f.read()
        cls.server.upload_file(data, "/Modules/" + file_name, cookie or cls.admin, UPLOAD_CHUNK)
        with open(os.path.join(cls.modules, file_name), "rb") as f:
            assert f.read() == data

    @classmethod
    def install(cls, name, library, file_name):
        """Uploads the library into the module folder and installs it under the name."""
        cls.upload(library, file_name)
        status, body = cls.administer("installmodule", {"Name": name, "FileName": "/Modules/" + file_name})
        assert status == 200, body

    def mapped_copies(self, file_name):
        """The private copies of a module file that the server has mapped."""
        copies = set()
        with open("/proc/%d/maps" % self.server.process.pid) as maps:
            for line in maps:
                path = line.split(None, 5)[5].strip() if len(line.split(None, 5)) == 6 else ""
                path = path[:-len(" (deleted)")] if path.endswith(" (deleted)") else path
                if os.path.basename(path) == file_name:
                    copies.add(path)
        return copies

    def events(self, event_id):
        entries = []
        for name in sorted(glob.glob(os.path.join(self.dir, "logs", "System", "*.elog"))):
            with open(name, encoding="utf-8") as f:
                entries += [json.loads(line) for line in f if line.strip()]
        return [entry for entry in entries if entry["ID"] == event_id]

    # ---- The parameter block -------------------------------------------------------------------------------------

    def test_the_module_reads_the_request_field_by_field(self):
        body = b"raw \x00\xff body \xc3\xa9"
        status, _, headers, data = self.server.request(
            "POST", "/modules/echo/one/%C3%A9?x=1&y=%C3%A9&probe=1", body,
            headers={"Content-Type": "text/plain; charset=utf-8", "X-Test": "yes",
                     "Cookie": "CVNSessionID=%s; flavour=mint" % self.admin})
        self.assertEqual(status, 200, data)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        echo = json.loads(data)
        self.assertGreater(echo["RequestID"], 0)
        self.assertEqual(echo["Host"], "127.0.0.1:%d" % self.server.port)
        self.assertEqual(echo["Method"], "POST")
        self.assertEqual(echo["URLPath"], "/modules/echo/one/\u00e9")
        self.assertEqual(echo["URLParams"], "x=1&y=\u00e9&probe=1")
        self.assertEqual(echo["PathComponents"], ["modules", "echo", "one", "\u00e9"])
        self.assertIn("x=1", echo["Parameters"])
        self.assertIn("y=\u00e9", echo["Parameters"])
        self.assertIn("CVNSessionID=" + self.admin, echo["Parameters"])
        self.assertIn("CVNUserName=Administrator", echo["Parameters"])
        cookies = {cookie["Name"]: cookie for cookie in echo["Cookies"]}
        self.assertEqual(cookies["flavour"]["Value"], "mint")
        self.assertEqual(cookies["CVNSessionID"]["Value"], self.admin)
        self.assertIn("X-Test: yes", echo["Headers"])
        self.assertEqual(bytes.fromhex(echo["RawContent"]), body, "the raw body read at the address given")
        self.assertEqual(echo["RawContentLength"], len(body))
        # The body as text (UTF-8 as its content type says, a byte that is none replaced) and its length in
        # characters.
        self.assertEqual(echo["Content"], body.decode("utf-8", "replace"))
        self.assertEqual(echo["ContentLength"], len(echo["Content"]))
        self.assertEqual(echo["ContentType"], "text/plain; charset=utf-8")
        self.assertEqual(echo["ClientAddress"], "127.0.0.1")
        self.assertEqual(echo["UserName"], "Administrator")
        self.assertEqual(echo["BlockRest"], 0, "nothing after the last field")
        # Unknown request IDs, ID 0, a header that would split the answer, a status outside 100..999, a block cut
        # short and the right ID from another thread are all refused.
        self.assertEqual(echo["Probes"], [0, 0, 0, 0, 0, 0])

        # A multipart form: the form values and the parts as they came; and a second answer for the same request
        # (tried after the first one) was refused.
        boundary = "cvnboundary"
        form = ("--%s\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue one\r\n"
                "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % (boundary, boundary)).encode() + \
            b"\x01\x02\xff" + ("\r\n--%s--\r\n" % boundary).encode()
        status, _, _, data = self.server.request(
            "POST", "/modules/echo", form, headers={"Content-Type": "multipart/form-data; boundary=" + boundary},
            cookie=self.admin)
        self.assertEqual(status, 200, data)
        echo = json.loads(data)
        # Fields are form values; a file is a form value (its name) and a content part.
        self.assertEqual(echo["FormValues"], ["field=value one", "file=a.bin"])
        parts = echo["ContentParts"]
        self.assertEqual(len(parts), 1, echo)
        self.assertEqual(bytes.fromhex(parts[0]["Content"]), b"\x01\x02\xff")
        self.assertEqual(parts[0]["Headers"], ["Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"",
                                               "Content-Type: application/octet-stream"])
        self.assertEqual(bytes.fromhex(echo["RawContent"]), form)
        self.assertEqual(echo["LastSecondAnswer"], 0)

    def test_a_session_is_required(self):
        status, _, _, data = self.server.request("GET", "/modules/echo")
        self.assertEqual((status, data), (403, b"Error 403: Access denied, connection not authenticated"))
        status, _, _, data = self.server.request("GET", "/modules/", cookie=self.admin)
        self.assertEqual((status, data), (400, b"Error 400: Required resource server module not specified"))

    # ---- Response kinds ------------------------------------------------------------------------------------------

    def get_all_headers(self, path):
        """(status, reason, {name: [values]}, body) of a GET with the administrator's session."""
        connection = self.server.connection()
        try:
            connection.request("GET", path, headers={"Cookie": "CVNSessionID=" + self.admin})
            response = connection.getresponse()
            body = response.read()
            headers = {}
            for name, value in response.getheaders():
                headers.setdefault(name.lower(), []).append(value)
            return response.status, response.reason, headers, body
        finally:
            connection.close()

    def test_response_kinds(self):
        html, plain = "text/html; charset=utf-8", "text/plain; charset=utf-8"
        kinds = [
            # kind, status, reason, content type, body, further headers (the kinds without a status of their own send
            # 200 without a reason phrase)
            (1, 201, "Made", html, b"<p>kind 1</p>", {}),
            (2, 200, "", plain, "kind 2 \u00e9\u20ac".encode(),
             {"content-encoding": "identity", "content-disposition": "inline"}),
            (3, 200, "", "application/octet-stream", b"A\xe9\xff\x00B",
             {"content-disposition": "attachment; filename=\"x.bin\""}),
            (4, 303, "See Other", html, b"moved", {"location": "/elsewhere?x=1"}),
            (5, 418, "Teapot", plain, b"short and stout", {}),
            (6, 202, "Accepted", html, STREAM_BODY, {}),
            (7, 200, "", "application/x-echo", STREAM_BODY, {}),
            (8, 204, "No Content", html, b"", {}),
            (9, 200, "", "text/x-empty", b"", {}),
        ]
        for kind, status, reason, content_type, body, extra in kinds:
            with self.subTest(kind=kind):
                got, got_reason, headers, data = self.get_all_headers("/modules/echo?kind=%d" % kind)
                self.assertEqual((got, got_reason, data), (status, reason, body))
                self.assertEqual(headers["content-type"], [content_type])
                self.assertEqual(headers["x-echo-kind"], [str(kind)])
                for name, value in extra.items():
                    self.assertEqual(headers[name], [value])
                # The module's cookie (with the default expiry of a cookie) and its session cookie (without one).
                cookies = sorted(headers["set-cookie"])
                self.assertEqual(len(cookies), 2, cookies)
                self.assertRegex(cookies[0], r"^echo=%d; Expires=[^;]+; Path=/; HttpOnly$" % kind)
                self.assertEqual(cookies[1], "echosession=%d; Path=/" % kind)

        # A status that the kind gives, overridden by the query; a kind the server does not know sends nothing, and
        # a module that answered nothing is answered 500 by the server.
        status, _, _, data = self.server.request("GET", "/modules/echo?kind=1&status=299", cookie=self.admin)
        self.assertEqual(status, 299)
        status, _, _, data = self.server.request("GET", "/modules/echo?kind=99", cookie=self.admin)
        self.assertEqual((status, data.decode()),
                         (500, "An error occurred with the web server module echo (The module sent no response)"))
        status, _, _, data = self.server.request("GET", "/modules/echo?fail=out%20of%20ideas", cookie=self.admin)
        self.assertEqual((status, data.decode()), (500, "An error occurred with the web server module echo (Web server "
                                                        "module execution error: out of ideas)"))

    # ---- Loading ---------------------------------------------------------------------------------------------------

    def test_a_library_without_its_validation_export_fails_and_is_unloaded(self):
        self.install("novalid", NOVALID, "novalid.so")
        for _ in range(2):
            status, _, _, data = self.server.request("GET", "/modules/novalid", cookie=self.admin)
            self.assertEqual((status, data.decode()), (500, "An error occurred with the web server module novalid "
                                                            "(The module is not a valid web server module)"))
            self.assertEqual(self.mapped_copies("novalid.so"), set())

    def test_a_replaced_file_serves_the_next_request_while_the_running_one_finishes(self):
        self.install("replaced", ECHO, "replaced.so")
        other = self.login()
        hold = os.path.join(self.dir, "hold")
        first = {}

        def run():
            status, _, _, data = self.server.request(
                "GET", "/modules/replaced?hold=" + urllib.parse.quote(hold), cookie=self.admin)
            first["status"], first["echo"] = status, json.loads(data) if status == 200 else data

        running = threading.Thread(target=run)
        running.start()
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(hold + ".started")))
            self.assertEqual(len(self.mapped_copies("replaced.so")), 1)
            # The new library uploaded over the old one by another session (the running request holds its own
            # session's lock).
            self.upload(ECHO_B, "replaced.so", cookie=other)
            status, _, _, data = self.server.request("GET", "/modules/replaced", cookie=other)
            self.assertEqual(status, 200, data)
            self.assertEqual(json.loads(data)["Variant"], "B")
            self.assertEqual(len(self.mapped_copies("replaced.so")), 2, "both versions are loaded now")
        finally:
            open(hold + ".release", "w").close()
            running.join(60)
        self.assertEqual(first["status"], 200, first)
        self.assertEqual(first["echo"]["Variant"], "A", "the running request finished on its own version")
        self.assertTrue(wait_for(lambda: len(self.mapped_copies("replaced.so")) == 1),
                        "the old version is unloaded after its last request")
        status, _, _, data = self.server.request("GET", "/modules/replaced", cookie=self.admin)
        self.assertEqual(json.loads(data)["Variant"], "B")

    # ---- Privileges ------------------------------------------------------------------------------------------------

    def test_a_module_guarded_by_a_privilege_the_session_lacks_looks_absent(self):
        self.install("guarded", ECHO, "guarded.so")
        status, body = self.administer("setmoduleprivileges", {"Name": "guarded", "Privilege": "GetUsers"})
        self.assertEqual(status, 200, body)
        status, body = self.administer("getmoduleprivileges", {"Name": "GUARDED"}, http="GET")
        self.assertEqual((status, json.loads(body)), (200, {"Privilege": "GetUsers"}))
        anonymous = self.login("Anonymous", "")
        status, _, _, data = self.server.request("GET", "/modules/guarded", cookie=anonymous)
        self.assertEqual((status, data.decode()), (500, "The server module guarded does not exist"))
        status, _, _, data = self.server.request("GET", "/modules/nothing", cookie=anonymous)
        self.assertEqual((status, data.decode()), (500, "The server module nothing does not exist"))
        # The administrator holds the privilege.
        status, _, _, data = self.server.request("GET", "/modules/guarded", cookie=self.admin)
        self.assertEqual(status, 200, data)

        def logged():
            return [e for e in self.events("ExecuteModule") if e["Details"].get("Name") == "guarded"]
        self.assertTrue(wait_for(lambda: len(logged()) == 1), self.events("ExecuteModule"))
        entry = logged()[0]
        self.assertEqual(entry["Category"], "Error")
        self.assertEqual(entry["Details"], {"Name": "guarded", "Error": "The server module guarded does not exist",
                                            "SessionUser": "Anonymous"})

    # ---- Administration --------------------------------------------------------------------------------------------

    def test_module_administration(self):
        shutil.copy(ECHO, os.path.join(self.modules, "admin1.so"))
        shutil.copy(ECHO_B, os.path.join(self.modules, "admin2.so"))
        # A property after "FileName" is not examined.
        status, body = self.administer("installmodule", {"Name": "admin", "FileName": "/Modules/admin1.so",
                                                         "Extra": 1})
        self.assertEqual(status, 200, body)
        status, body = self.administer("installmodule", {"Name": "other", "FileName": "/Modules/missing.so"})
        self.assertEqual((status, body), (500, "The /Modules/missing.so file does not exist"))
        status, body = self.administer("getmoduleprivileges", {"Name": "admin"}, http="GET")
        self.assertEqual((status, json.loads(body)), (200, {"Privilege": ""}))
        status, body = self.administer("getmodules", http="GET")
        modules = {m["Name"]: m for m in json.loads(body)["Modules"]}
        self.assertEqual(modules["admin"], {"Name": "admin", "FileName": "/Modules/admin1.so", "Privilege": ""})
        status, _, _, data = self.server.request("GET", "/modules/admin", cookie=self.admin)
        self.assertEqual(json.loads(data)["Variant"], "A")

        # Installing again under the name updates the module: the next request loads the other file.
        status, body = self.administer("installmodule", {"Name": "ADMIN", "FileName": "/Modules/admin2.so"})
        self.assertEqual(status, 200, body)
        status, _, _, data = self.server.request("GET", "/modules/admin", cookie=self.admin)
        self.assertEqual(json.loads(data)["Variant"], "B")
        self.assertTrue(wait_for(lambda: not self.mapped_copies("admin1.so")))

        status, body = self.administer("renamemodule", {"Name": "admin", "NewName": "renamed", "Extra": 1})
        self.assertEqual(status, 500, body)
        status, body = self.administer("renamemodule", {"Name": "admin", "NewName": "renamed"})
        self.assertEqual(status, 200, body)
        status, _, _, data = self.server.request("GET", "/modules/renamed", cookie=self.admin)
        self.assertEqual(status, 200, data)
        status, body = self.administer("uninstallmodule", {"Name": "renamed"})
        self.assertEqual(status, 200, body)
        status, _, _, data = self.server.request("GET", "/modules/renamed", cookie=self.admin)
        self.assertEqual((status, data.decode()), (500, "The server module renamed does not exist"))
        self.assertTrue(wait_for(lambda: not self.mapped_copies("admin2.so")), "uninstalling unloads")
        status, body = self.administer("uninstallmodule", {"Name": "renamed"})
        self.assertEqual((status, body), (500, "The server module renamed does not exist"))
        self.assertTrue(wait_for(lambda: len(self.events("UninstallModule")) == 2))
        self.assertEqual([e["Category"] for e in self.events("UninstallModule")], ["Info", "Error"])
        # The install's event holds the two arguments read, not what followed them.
        installs = [(e["Category"], e["Details"]) for e in self.events("InstallModule")
                    if e["Details"]["Name"] in ("admin", "ADMIN", "other")]
        self.assertEqual(installs, [
            ("Info", {"Name": "admin", "FileName": "/Modules/admin1.so", "SessionUser": "Administrator"}),
            ("Error", {"Name": "other", "FileName": "/Modules/missing.so", "SessionUser": "Administrator",
                       "Error": "The /Modules/missing.so file does not exist"}),
            ("Info", {"Name": "ADMIN", "FileName": "/Modules/admin2.so", "SessionUser": "Administrator"}),
        ])


if __name__ == "__main__":
    unittest.main()
