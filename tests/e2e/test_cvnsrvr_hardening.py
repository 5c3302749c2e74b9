#!/usr/bin/env python3
"""End-to-end tests of the running cvnsrvr against a hostile client: names of thousands of levels, floods of failed
logins, slow and idle connections that would hold every connection thread, request heads that hide a second request,
sessions that outlive the user's rights, masked secrets sent to another host, attempts to erase the logs, malformed
JSON bodies, refused archive entries, and a start that fails without a console."""

import http.client
import io
import json
import os
import shutil
import socket
import struct
import tempfile
import time
import unittest
import zipfile

from cvnserver import CvnServer
from test_cvnsrvr_admin import LOGIN_END, LOGIN_START, AdminServerCase, admin

PASSWORD = "e2e-hardening-secret"


class FilesTest(AdminServerCase):
    """One server with its four roots in www/, mods/, apps/ and logs/, event and request logging on, and a temporary
    folder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-hardening-e2e.")
        for folder in ("www", "mods", "apps", "logs", "tmp"):
            os.makedirs(os.path.join(cls.dir, folder))
        with open(os.path.join(cls.dir, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        cls.tmp = os.path.join(cls.dir, "tmp")
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Module Directory": "mods", "Application Directory": "apps",
            "Log Directory": "logs", "Database Directory": "db", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Secure Port": 0, "Default Administrator Password": PASSWORD,
            "Warn Default Password": 0,
        }, env=dict(os.environ, TMPDIR=cls.tmp))
        status, _, cls.cookie = cls.server.authenticate("Administrator", PASSWORD)
        assert status == 200

    def assertAlive(self):
        self.assertEqual(self.server.request("GET", "/keep.txt")[::3], (200, b"keep"))

    def test_names_of_thousands_of_levels_are_refused_and_the_server_lives_on(self):
        deep = "/".join(["a"] * 2000)
        name = "/Content/" + deep + "/x.txt"
        folder = "/Content/" + deep
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as entries:
            entries.writestr("Content/" + deep + "/z.txt", b"z")
        archive = archive.getvalue()
        cases = [
            ("removefile", {"Name": name}, "POST", "Error removing the %s file (Invalid path %s specified)"
             % (name, name)),
            ("createfolder", {"Name": folder}, "POST", "Error creating the %s folder (Invalid path %s specified)"
             % (folder, folder)),
            ("getfiles", {"Name": folder + "/*"}, "GET", "Invalid path %s specified" % folder),
            ("downloadfiles", {"Files": [name]}, "GET", "Invalid path %s specified" % name),
            ("installmodule", {"Name": "deep", "FileName": "/Modules/" + deep + "/m.so"}, "POST",
             "Invalid path /Modules/%s/m.so specified" % deep),
        ]
        for method, body, http, message in cases:
            with self.subTest(method=method):
                self.assertEqual(self.call(method, body, http), (500, message))
                self.assertAlive()
        status, text = self.upload("uploadresource", {"Name": "/Content/res", "Size": len(archive), "Offset": 0},
                                   archive)
        self.assertEqual((status, text), (500, "Error uploading the /Content/res file (Invalid path /Content/%s/z.txt "
                                               "specified)" % deep))
        self.assertAlive()
        self.assertFalse(os.path.exists(self.path("www", "a")))

        # A name within the bound still works, and so does the listing of its folders.
        tree = "/Content/tree/" + "/".join(["b"] * 200)
        self.assertEqual(self.call("createfolder", {"Name": tree}), (200, ""))
        status, text = self.call("getfiles", {"Name": "/Content/tree/*"}, "GET")
        self.assertEqual(status, 200, text)
        level, depth = json.loads(text)["Files"], 0
        while level:
            self.assertEqual(level[0]["Name"], "b")
            level, depth = level[0]["Files"], depth + 1
        self.assertEqual(depth, 200)

    def test_the_open_logs_cannot_be_erased_and_a_log_removed_anyway_starts_again(self):
        def wait_for(condition):
            deadline = time.monotonic() + 30
            while not condition():
                self.assertLess(time.monotonic(), deadline, "timed out")
                time.sleep(0.05)

        # An operation of each log: the event log and the request log have their day's file open.
        self.assertEqual(self.call("getfiles", {"Name": "/Logs/*"}, "GET")[0], 200)
        wait_for(lambda: os.listdir(self.path("logs", "System")) and os.listdir(self.path("logs", "Request")))
        logs = [("System", os.listdir(self.path("logs", "System"))[0]),
                ("Request", os.listdir(self.path("logs", "Request"))[0])]
        for folder, file_name in logs:
            name = "/Logs/%s/%s" % (folder, file_name)
            invalid = "Invalid path %s specified" % name
            archive = io.BytesIO()
            with zipfile.ZipFile(archive, "w") as entries:
                entries.writestr(name[1:], b"forged")
            archive = archive.getvalue()
            with self.subTest(log=name):
                self.assertEqual(os.stat(self.path("logs", folder, file_name)).st_mode & 0o777, 0o600)
                self.assertEqual(self.call("removefile", {"Name": name}),
                                 (500, "Error removing the %s file (%s)" % (name, invalid)))
                self.assertEqual(self.call("renamefile", {"Name": name, "NewName": "gone.log"}),
                                 (500, "Error renaming the %s file to gone.log (%s)" % (name, invalid)))
                self.assertEqual(self.upload("uploadfile", {"Name": name, "Size": 6, "LastModified": 0, "Offset": 0},
                                             b"forged"),
                                 (500, "Error uploading the %s file (%s)" % (name, invalid)))
                self.assertEqual(self.upload("uploadresource", {"Name": "/Logs", "Size": len(archive), "Offset": 0},
                                             archive),
                                 (500, "Error uploading the /Logs file (%s)" % invalid))
                folder_name = "/Logs/" + folder
                self.assertEqual(self.call("renamefolder", {"Name": folder_name, "NewName": "old"}),
                                 (500, "Error renaming the %s folder to old (Invalid path %s specified)"
                                  % (folder_name, folder_name)))
                # Reading them is what the Logs root is for.
                status, _, _, data = self.server.request("GET", "/administration?method=downloadfiles",
                                                         json.dumps({"Files": [name]}), cookie=self.cookie)
                self.assertEqual(status, 200)
                self.assertEqual(zipfile.ZipFile(io.BytesIO(data)).namelist(), [name[1:]])
        # Another file of the folder can still be handled.
        other = "/Logs/System/notes.txt"
        self.assertEqual(self.upload("uploadfile", {"Name": other, "Size": 2, "LastModified": 0, "Offset": 0}, b"ok"),
                         (200, ""))
        self.assertEqual(self.call("removefile", {"Name": other}), (200, ""))

        # A log file removed behind the server's back is started again by the next entry.
        event_log = self.path("logs", "System", logs[0][1])
        os.remove(event_log)
        self.assertEqual(self.call("getfiles", {"Name": "/Logs/*"}, "GET")[0], 200)
        def written():
            if not os.path.exists(event_log):
                return False
            with open(event_log, "rb") as f:
                return b"GetFiles" in f.read()
        wait_for(written)
        self.assertEqual(os.stat(event_log).st_mode & 0o777, 0o600)

    def test_an_archive_entry_with_more_data_than_it_declares_leaves_nothing_behind(self):
        def lying_archive(name, data, declared):
            archive = io.BytesIO()
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as entries:
                entries.writestr("Content/first.txt", b"first")
                entries.writestr(name, data)
            raw = bytearray(archive.getvalue())
            # The uncompressed size in the entry's local header and in its central directory record.
            local = raw.find(b"PK\x03\x04", 1)
            struct.pack_into("<I", raw, local + 22, declared)
            central = raw.rfind(b"PK\x01\x02")
            struct.pack_into("<I", raw, central + 24, declared)
            return bytes(raw)

        with open(self.path("www", "victim.txt"), "wb") as f:
            f.write(b"original")
        for name in ("Content/victim.txt", "Content/unzipped/new.txt"):
            with self.subTest(name=name):
                data = lying_archive(name, b"x" * 200000, 10)
                status, text = self.upload("uploadresource", {"Name": "/Content", "Size": len(data), "Offset": 0},
                                           data)
                self.assertEqual(status, 500)
                self.assertRegex(text, r"^Error uploading the /Content file \(An entry of the .* archive holds more "
                                       r"data than allowed\)$")
        with open(self.path("www", "victim.txt"), "rb") as f:
            self.assertEqual(f.read(), b"original")
        self.assertFalse(os.path.exists(self.path("www", "unzipped", "new.txt")))
        self.assertEqual([n for n in os.listdir(self.path("www")) + os.listdir(self.path("www", "unzipped"))
                          if n.startswith(".")], [])
        self.assertEqual(os.listdir(self.tmp), [])


class AdministrationTest(AdminServerCase):
    """One server with event logging; the administrator's session in cls.cookie."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-hardening-e2e.")
        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "IP Address": "127.0.0.1",
            "Secure Port": 0, "Default Administrator Password": PASSWORD, "Warn Default Password": 0,
        })
        status, _, cls.cookie = cls.server.authenticate("Administrator", PASSWORD)
        assert status == 200

    def sessions(self):
        """NumSessions of the server status, from statistics taken after this call began (they are refreshed every
        three seconds)."""
        def status():
            code, text = self.call("getstatus", http="GET")
            self.assertEqual(code, 200, text)
            return json.loads(text)
        first = status()["UpTime"]
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            answer = status()
            if answer["UpTime"] > first:
                return answer["NumSessions"]
            time.sleep(0.2)
        self.fail("the statistics were not refreshed")

    def test_failed_logins_keep_no_session_and_a_log_out_ends_its_session_at_once(self):
        before = self.sessions()
        connection = self.server.connection()
        self.addCleanup(connection.close)
        for i in range(300):
            status, text, cookie = self.server.authenticate("nobody%d" % i, "wrong", connection=connection)
            self.assertEqual((status, cookie), (500, None), text)
        self.assertEqual(self.sessions(), before)

        status, _, cookie = self.server.authenticate("", "")
        self.assertEqual(status, 200)
        self.assertEqual(self.sessions(), before + 1)
        status, _, headers, _ = self.server.request("POST", "/authentication?method=deauthenticate", "",
                                                    cookie=cookie)
        self.assertEqual(status, 200)
        self.assertNotIn("set-cookie", headers)
        self.assertEqual(self.server.request("POST", "/keepalive", "", cookie=cookie)[0], 403)
        self.assertEqual(self.sessions(), before)

    def test_access_ends_with_the_right_it_came_from(self):
        def user(name, roles):
            for method, body in (("adduser", {"Name": name, "FullName": name, "EmailAddress": "",
                                               "LoginStartTime": LOGIN_START, "LoginEndTime": LOGIN_END}),
                                 ("setuserpassword", {"Name": name, "Password": "pw-" + name}),
                                 ("grantuserroles", {"Name": name, "Roles": roles}),
                                 ("activateuser", {"Name": name})):
                self.assertEqual(self.call(method, body), (200, ""), method)

        def login(name):
            status, text, cookie = self.server.authenticate(name, "pw-" + name)
            self.assertEqual(status, 200, text)
            return cookie

        def add_role(cookie, name):
            return admin(self.server, "addrole", cookie, {"Name": name, "Description": ""})

        refused = (500, "Only users that have been granted the AddRole privilege may perform this operation")
        denied = (403, "Error 403: Access denied, connection not authenticated")
        self.assertEqual(self.call("addrole", {"Name": "Editors", "Description": ""}), (200, ""))
        self.assertEqual(self.call("grantroleprivileges", {"Name": "Editors", "Privileges": ["AddRole"]}), (200, ""))
        user("ann", ["Editors"])
        user("bob", ["Administrators"])
        ann, bob = login("ann"), login("bob")
        self.assertEqual(add_role(ann, "r1"), (200, ""))
        self.assertEqual(add_role(bob, "r2"), (200, ""))

        # A privilege revoked from a role, or a role deactivated or revoked, counts from the next request on.
        self.assertEqual(self.call("revokeroleprivileges", {"Name": "Editors", "Privileges": ["AddRole"]}), (200, ""))
        self.assertEqual(add_role(ann, "r3"), refused)
        self.assertEqual(self.call("grantroleprivileges", {"Name": "Editors", "Privileges": ["AddRole"]}), (200, ""))
        self.assertEqual(add_role(ann, "r4"), (200, ""))
        self.assertEqual(self.call("deactivaterole", {"Name": "Editors"}), (200, ""))
        self.assertEqual(add_role(ann, "r5"), refused)
        self.assertEqual(self.call("revokeuserroles", {"Name": "bob", "Roles": ["Administrators"]}), (200, ""))
        self.assertEqual(add_role(bob, "r6"), refused)

        # A deactivated user's sessions end at once and stay ended when he is activated again; a removed user's too.
        self.assertEqual(self.call("grantuserroles", {"Name": "bob", "Roles": ["Administrators"]}), (200, ""))
        self.assertEqual(add_role(bob, "r7"), (200, ""))
        before = self.sessions()
        self.assertEqual(self.call("deactivateuser", {"Name": "bob"}), (200, ""))
        self.assertEqual(self.sessions(), before - 1)
        self.assertEqual(add_role(bob, "r8"), denied)
        self.assertEqual(self.call("activateuser", {"Name": "bob"}), (200, ""))
        self.assertEqual(self.server.request("POST", "/keepalive", "", cookie=bob)[0], 403)
        bob = login("bob")
        self.assertEqual(add_role(bob, "r9"), (200, ""))
        self.assertEqual(self.call("removeuser", {"Name": "bob"}), (200, ""))
        self.assertEqual(add_role(bob, "r10"), denied)
        status, text = self.call("getroles", http="GET")
        self.assertEqual(sorted(role["Name"] for role in json.loads(text)["Roles"] if role["Name"].startswith("r")),
                         ["r1", "r2", "r4", "r7", "r9"])

    def test_a_masked_secret_is_only_kept_for_the_connection_it_was_given_for(self):
        connection = "Driver={PostgreSQL Unicode};Server=10.0.0.5;Port=5432;UID=shop;PWD=conn-secret"
        self.assertEqual(self.call("adddatabase", {"Name": "Main", "Description": "", "EngineType": 2, "Properties": {
            "ConnectionString": connection, "PWD": "pwd-secret", "Password": "password-secret"}}), (200, ""))
        status, text = self.call("getdatabases", http="GET")
        self.assertEqual(status, 200, text)
        for secret in ("conn-secret", "pwd-secret", "password-secret"):
            self.assertNotIn(secret, text)
        shown = json.loads(text)["Databases"][0]["Properties"]
        self.assertEqual(shown["PWD"], "********")

        def update(properties, engine=2):
            return self.call("updatedatabase", {"Name": "Main", "Description": "changed", "EngineType": engine,
                                                "Properties": properties})
        refused = (500, "Error updating the database Main (the password must be given again)")
        other_host = dict(shown, ConnectionString=shown["ConnectionString"].replace("10.0.0.5", "evil.example"))
        self.assertEqual(update(other_host), refused)
        self.assertEqual(update(dict(shown, ConnectionString=shown["ConnectionString"] + ";Port=5433")), refused)
        self.assertEqual(update(dict(shown, Server="evil.example")), refused)
        self.assertEqual(update(shown, engine=1), refused)
        # The same settings (only the description changed) keep the secrets; new settings with new secrets are taken.
        self.assertEqual(update(shown), (200, ""))
        self.assertEqual(update({"ConnectionString": connection.replace("10.0.0.5", "10.0.0.6"), "PWD": "new",
                                 "Password": "new"}), (200, ""))

    def test_a_json_body_is_one_value_with_json_escapes_only(self):
        def post(path, text):
            status, _, _, answer = self.server.request("POST", path, text, cookie=self.cookie)
            return status, answer.decode("utf-8")

        login = json.dumps({"User": "Administrator", "Password": PASSWORD})
        self.assertEqual(post("/authentication?method=authenticate", login + "xyz"),
                         (500, "Expected end, instead found xyz at %d" % len(login)))
        self.assertEqual(post("/authentication?method=authenticate", login + " \r\n")[0], 200)
        role = '{"Name": "%s", "Description": ""}'
        self.assertEqual(post("/administration?method=addrole", role % "t1" + "xyz"),
                         (500, "Expected end, instead found xyz at 33"))
        self.assertEqual(post("/administration?method=addrole", role % "t1" + '{"Name": "t2"}'),
                         (500, "Expected end, instead found { at 33"))
        for name, sequence, index in (("a\\qb", "\\q", 11), ("a\\u12", "\\u12", 11), ("\\u00G9", "\\u00G9", 10)):
            with self.subTest(name=name):
                self.assertEqual(post("/administration?method=addrole", role % name),
                                 (500, "Invalid escape sequence %s at %d" % (sequence, index)))
        self.assertEqual(post("/administration?method=addrole", role % "t\\u00e9\\n\\/"), (200, ""))
        status, text = self.call("getroles", http="GET")
        names = [r["Name"] for r in json.loads(text)["Roles"]]
        self.assertIn("t\u00e9\n/", names)
        self.assertFalse([n for n in names if n in ("t1", "t2") or n.startswith("a")])


class ConnectionsTest(unittest.TestCase):
    """Raw connections: request heads sent a few bytes at a time, idle keep-alive connections, and heads with control
    characters."""

    def start(self, settings):
        folder = tempfile.mkdtemp(prefix="cvnsrvr-hardening-e2e.")
        self.addCleanup(shutil.rmtree, folder, True)
        os.makedirs(os.path.join(folder, "www"))
        with open(os.path.join(folder, "www", "keep.txt"), "wb") as f:
            f.write(b"keep")
        server = CvnServer(folder, dict({"Content Directory": "www", "IP Address": "127.0.0.1", "Secure Port": 0,
                                         "Default Administrator Password": PASSWORD}, **settings))
        self.addCleanup(server.stop)
        return server

    def connect(self, server, head=b""):
        """A raw connection that has sent the given start of a request."""
        connection = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(connection.close)
        if head:
            connection.sendall(head)
        return connection

    def response(self, connection):
        """(status, body) of the next response on a raw connection."""
        answer = http.client.HTTPResponse(connection)
        answer.begin()
        return answer.status, answer.read()

    def wait_until_read(self, server, connections):
        """Waits until the server has read everything sent on the given connections so far, as the system's table of
        TCP sockets shows it (the receive queue of the server's end): a request head that has begun to be read holds
        a connection thread until it is complete, a connection accepted before its bytes came holds none."""
        ports = {connection.getsockname()[1] for connection in connections}
        deadline = time.monotonic() + 30
        while True:
            unread = set(ports)
            with open("/proc/net/tcp") as f:
                for line in f.read().splitlines()[1:]:
                    fields = line.split()
                    local, remote, queues = fields[1], fields[2], fields[4]
                    if int(local.split(":")[1], 16) == server.port and int(queues.split(":")[1], 16) == 0:
                        unread.discard(int(remote.split(":")[1], 16))
            if not unread:
                return
            self.assertLess(time.monotonic(), deadline, "the server did not read what was sent")
            time.sleep(0.01)

    def assertClosed(self, connection):
        connection.settimeout(30)
        try:
            self.assertEqual(connection.recv(100), b"")
        except ConnectionResetError:
            pass

    def test_the_whole_head_must_arrive_within_the_timeout(self):
        server = self.start({"Timeout": 2})
        connection = self.connect(server, b"GET /keep.txt HTTP/1.1\r\nHost: x\r\n")
        connection.settimeout(0.5)
        started, answer = time.monotonic(), b""
        while time.monotonic() - started < 30:
            try:
                data = connection.recv(1000)
            except socket.timeout:
                try:
                    connection.sendall(b"X-Drip: 1\r\n")  # a byte now and then kept every read alive before
                except OSError:
                    pass
                continue
            except ConnectionResetError:
                # A drip that reached the server after its last read makes its close a reset; what it sent before
                # has been read already.
                break
            if not data:
                break
            answer += data
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 Request timeout\r\n"), answer)
        self.assertIn(b"\r\nConnection: close\r\n", answer)
        # Between requests, nothing within the Timeout closes the connection without an answer.
        idle = self.connect(server)
        self.assertClosed(idle)
        self.assertEqual(server.request("GET", "/keep.txt")[::3], (200, b"keep"))

    def test_when_the_threads_run_short_slow_connections_wait_or_go_and_idle_ones_hold_none(self):
        server = self.start({"Timeout": 30, "Max Num Threads": 4, "Thread Cache Size": 4})
        head = b"GET /keep.txt HTTP/1.1\r\nHost: x\r\n"

        # Three slow ones hold three of the four threads. Idle keep-alive connections hold none (they wait parked
        # for their next request), so however many there are, a normal client is still answered, the idle ones are
        # served when they ask again, and the slow ones once their heads are complete.
        # One request at a time, each given time to end, so that the one free thread is never found busy (which
        # would make room by closing a slow connection).
        slow = [self.connect(server, head) for _ in range(3)]
        idle = []
        for _ in range(8):
            idle.append(self.connect(server, head + b"\r\n"))
            self.assertEqual(self.response(idle[-1]), (200, b"keep"))
            time.sleep(0.2)  # its thread goes back to the cache, the connection waits parked
        self.assertEqual(server.request("GET", "/keep.txt")[::3], (200, b"keep"))
        time.sleep(0.2)
        for connection in idle:
            connection.sendall(head + b"\r\n")
            self.assertEqual(self.response(connection), (200, b"keep"))
            time.sleep(0.2)
        for connection in slow:
            connection.sendall(b"\r\n")
            self.assertEqual(self.response(connection), (200, b"keep"))
        time.sleep(0.2)  # the last answer's thread is free again

        # Four slow ones: one of them makes room (the one that has been sending longest), the others are served.
        # Each must hold its thread before the normal client comes: on a busy machine the server may still be
        # behind (a connection accepted before its bytes came waits parked, holding no thread, and one accepted
        # last may take its thread after the normal client's), and then the normal client is simply served first.
        slow = [self.connect(server, head) for _ in range(4)]
        self.wait_until_read(server, slow)
        self.assertEqual(server.request("GET", "/keep.txt")[::3], (200, b"keep"))
        answers = []
        for connection in slow:
            try:
                connection.sendall(b"\r\n")
                answers.append(self.response(connection))
            except (OSError, http.client.HTTPException):
                answers.append(None)
        self.assertEqual(sorted(answers, key=str), [(200, b"keep")] * 3 + [None])

    def test_control_characters_in_the_head_are_refused_and_end_the_connection(self):
        server = self.start({})
        heads = [
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\rContent-Length: 35\r\n\r\n",
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\nX-B: b\r\n\r\n",
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\x00b\r\n\r\n",
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n",
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\x7fb\r\n\r\n",
            b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\r\r\n\r\n",
            b"GET /ke\tep.txt HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /ke\x00ep.txt HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /keep.txt\r HTTP/1.1\r\nHost: x\r\n\r\n",
        ]
        second = b"GET /keep.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        for head in heads:
            with self.subTest(head=head):
                connection = self.connect(server, head + second)
                self.assertEqual(self.response(connection)[0], 400)
                self.assertClosed(connection)  # the request behind it is never read
        # A TAB inside a header value is allowed.
        connection = self.connect(server, b"GET /keep.txt HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n")
        self.assertEqual(self.response(connection), (200, b"keep"))


if __name__ == "__main__":
    unittest.main()
