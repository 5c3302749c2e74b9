#!/usr/bin/env python3
"""End-to-end tests of the administration interface of the running cvnsrvr: users, roles and privileges made by an
administrator survive a restart and give the new user exactly his privileges; refusals and their event-log entries;
files and folders under the server's roots (chunked uploads, ZIP resources, ZIP downloads read with zipfile, listings,
renames and removals); names that try to leave the roots; and the server status."""

import datetime
import glob
import hashlib
import io
import json
import os
import shutil
import tempfile
import time
import unittest
import zipfile

from cvnserver import CvnServer

PASSWORD = "e2e-admin-secret"
ALICE_PASSWORD = "alice-first-secret"
# The default login window: 00:00:00 to 23:59:59 of the day 1899-12-30, as time stamps.
LOGIN_START, LOGIN_END = -2209161600000, -2209075201000


def admin(server, method, cookie, body=None, http="POST", connection=None):
    """(status, answer text) of one administration operation; body (a dict) is sent as JSON."""
    text = json.dumps(body) if body is not None else ("" if http == "POST" else None)
    status, reason, _, answer = server.request(http, "/administration?method=" + method, text, cookie=cookie,
                                               connection=connection)
    return status, answer.decode("utf-8") if answer else reason


def multipart(parts):
    """(body, content type) of a multipart/mixed body of (content type, bytes) parts."""
    boundary = "cvn-e2e-boundary-41x"
    body = b""
    for content_type, data in parts:
        body += b"--" + boundary.encode() + b"\r\nContent-Type: " + content_type.encode() + b"\r\n\r\n" + data + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    return body, "multipart/mixed; boundary=" + boundary


def upload(server, cookie, method, arguments, data):
    """(status, answer text) of a multipart operation: the JSON arguments, then the bytes."""
    body, content_type = multipart([("application/json; charset=utf-8", json.dumps(arguments).encode()),
                                    ("application/octet-stream", data)])
    status, reason, _, answer = server.request("POST", "/administration?method=" + method, body,
                                               {"Content-Type": content_type}, cookie=cookie)
    return status, answer.decode("utf-8") if answer else reason


def read_events(folder):
    entries = []
    for name in sorted(glob.glob(os.path.join(folder, "logs", "System", "*.elog"))):
        with open(name, encoding="utf-8") as f:
            entries += [json.loads(line) for line in f.read().splitlines()]
    return entries


class AdminUsersTest(unittest.TestCase):
    SETTINGS = {
        "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "IP Address": "127.0.0.1",
        "Secure Port": 0, "Default Administrator Password": PASSWORD, "Warn Default Password": 0,
        "Max Database Write Delay": 1,
    }

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cvnsrvr-admin-e2e.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self):
        server = CvnServer(self.dir, self.SETTINGS)
        self.addCleanup(server.kill)
        return server

    def login(self, server, user, password):
        status, body, cookie = server.authenticate(user, password)
        self.assertEqual(status, 200, body)
        return json.loads(body), cookie

    def test_a_user_made_by_the_administrator_survives_a_restart_with_exactly_his_privileges(self):
        server = self.start()
        _, root = self.login(server, "Administrator", PASSWORD)
        steps = [
            ("addprivilege", {"Name": "ViewReports", "Description": "View the reports"}),
            ("addrole", {"Name": "Auditors", "Description": "Read-only administration"}),
            ("grantroleprivileges", {"Name": "Auditors", "Privileges": ["GetUsers", "GetRoles", "ViewReports"]}),
            ("adduser", {"Name": "alice", "FullName": "Alice Example", "EmailAddress": "alice@example.com",
                         "LoginStartTime": LOGIN_START, "LoginEndTime": LOGIN_END}),
            ("setuserpassword", {"Name": "alice", "Password": ALICE_PASSWORD}),
            ("activateuser", {"Name": "alice"}),
            ("grantuserroles", {"Name": "alice", "Roles": ["Public", "Auditors"]}),
        ]
        for method, body in steps:
            with self.subTest(method=method):
                self.assertEqual(admin(server, method, root, body), (200, ""))
        status, text = admin(server, "getuserroles", root, {"Name": "alice"}, http="GET")
        self.assertEqual((status, json.loads(text)), (200, {"Roles": ["Auditors", "Public"]}))
        status, text = admin(server, "getusers", root, http="GET")
        self.assertEqual(status, 200)
        alice = [user for user in json.loads(text)["Users"] if user["Name"] == "alice"][0]
        self.assertEqual(alice["FullName"], "Alice Example")
        self.assertTrue(alice["Active"])
        # The JSON form of a user never carries anything of its password.
        self.assertFalse({"Password", "PasswordSalt", "PasswordHash", "Passwords"} & set(alice), alice)
        self.assertEqual(server.stop()[0], 0)

        server = self.start()
        access, cookie = self.login(server, "alice", ALICE_PASSWORD)
        self.assertEqual(access, {"FullName": "Alice Example", "Roles": ["Auditors", "Public"],
                                  "Privileges": ["GetRoles", "GetUsers", "ViewReports"]})
        # What the privileges allow: the method name in any letter case, a GET whose body names the role.
        status, text = admin(server, "GetUsers", cookie, http="GET")
        self.assertEqual(status, 200)
        self.assertIn("alice", [user["Name"] for user in json.loads(text)["Users"]])
        status, text = admin(server, "getroles", cookie, http="GET")
        auditors = [role for role in json.loads(text)["Roles"] if role["Name"] == "Auditors"][0]
        self.assertEqual([p["Name"] for p in auditors["Privileges"]], ["GetRoles", "GetUsers", "ViewReports"])
        # ... and what they do not.
        refusals = [
            ("adduser", {"Name": "bob", "FullName": "", "EmailAddress": "", "LoginStartTime": LOGIN_START,
                         "LoginEndTime": LOGIN_END}, "AddUser"),
            ("getroleprivileges", {"Name": "Auditors"}, "GetRolePrivileges"),
            ("setuserpassword", {"Name": "Administrator", "Password": "stolen-password"}, "UpdateUserPassword"),
            ("getprivileges", None, "GetPrivileges"),
        ]
        for method, body, privilege in refusals:
            with self.subTest(method=method):
                status, text = admin(server, method, cookie, body, http="GET" if method.startswith("get") else "POST")
                self.assertEqual((status, text), (
                    500, "Only users that have been granted the %s privilege may perform this operation" % privilege))
        # A user may always change his own password.
        self.assertEqual(admin(server, "setuserpassword", cookie, {"Name": "ALICE", "Password": "alice-second-pw"}),
                         (200, ""))
        self.assertEqual(server.authenticate("alice", ALICE_PASSWORD)[0], 500)
        self.assertEqual(server.authenticate("alice", "alice-second-pw")[0], 200)
        # A body in the wrong order fails in the reader, before the session operation (no event).
        _, root = self.login(server, "Administrator", PASSWORD)
        status, text = admin(server, "addprivilege", root, None)
        self.assertEqual((status, text), (500, 'Missing "{"'))
        self.assertEqual(server.request("POST", "/administration?method=addprivilege",
                                        '{"Description": "d", "Name": "X"}', cookie=root)[::3],
                         (500, b'Expected "Name", instead found "Description" at 1'))
        self.assertEqual(server.stop()[0], 0)

        events = read_events(self.dir)
        text = json.dumps(events)
        for secret in (ALICE_PASSWORD, "alice-second-pw", "stolen-password"):
            self.assertNotIn(secret, text)
        administration = [(e["Category"], e["ID"], e["Details"]) for e in events
                          if e["ID"] not in ("ServerStart", "ServerStop", "Authentication", "DeAuthentication")]
        self.assertEqual(administration, [
            ("Info", "AddPrivilege", {"Description": "View the reports", "Name": "ViewReports",
                                      "SessionUser": "Administrator"}),
            ("Info", "AddRole", {"Description": "Read-only administration", "Name": "Auditors",
                                 "SessionUser": "Administrator"}),
            ("Info", "GrantRolePrivileges", {"Name": "Auditors", "Privileges": "GetUsers;GetRoles;ViewReports",
                                             "SessionUser": "Administrator"}),
            ("Info", "AddUser", {"EmailAddress": "alice@example.com", "FullName": "Alice Example",
                                 "LoginEndTime": LOGIN_END, "LoginStartTime": LOGIN_START, "Name": "alice",
                                 "SessionUser": "Administrator"}),
            ("Info", "SetUserPassword", {"Name": "alice", "SessionUser": "Administrator"}),
            ("Info", "ActivateUser", {"Name": "alice", "SessionUser": "Administrator"}),
            ("Info", "GrantUserRoles", {"Name": "alice", "Roles": "Public;Auditors", "SessionUser": "Administrator"}),
            ("Info", "GetUserRoles", {"Name": "alice", "Roles": "Auditors;Public", "SessionUser": "Administrator"}),
            ("Info", "GetUsers", {"SessionUser": "Administrator"}),
            ("Info", "GetUsers", {"SessionUser": "alice"}),
            ("Info", "GetRoles", {"SessionUser": "alice"}),
            ("Error", "AddUser", {
                "EmailAddress": "", "Error": "Only users that have been granted the AddUser privilege may perform this "
                                             "operation",
                "FullName": "", "LoginEndTime": LOGIN_END, "LoginStartTime": LOGIN_START, "Name": "bob",
                "SessionUser": "alice"}),
            ("Error", "GetRolePrivileges", {
                "Error": "Only users that have been granted the GetRolePrivileges privilege may perform this operation",
                "Name": "Auditors", "SessionUser": "alice"}),
            ("Error", "SetUserPassword", {
                "Error": "Only users that have been granted the UpdateUserPassword privilege may perform this "
                         "operation",
                "Name": "Administrator", "SessionUser": "alice"}),
            ("Error", "GetPrivileges", {
                "Error": "Only users that have been granted the GetPrivileges privilege may perform this operation",
                "SessionUser": "alice"}),
            ("Info", "SetUserPassword", {"Name": "ALICE", "SessionUser": "alice"}),
        ])


def tree_digest(root, skip=()):
    """A digest of every name, kind, link target and file content under root (the folders in skip left out)."""
    digest = hashlib.sha256()
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if os.path.join(folder, f) not in skip)
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, root).encode())
            if os.path.islink(path):
                digest.update(b"link:" + os.readlink(path).encode())
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest.update(b"file:" + f.read())
            else:
                digest.update(b"folder")
    return digest.hexdigest()


class AdminServerCase(unittest.TestCase):
    """One server for the class (cls.server in cls.dir) with the administrator's session cookie in cls.cookie."""

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()[0]
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert code == 0

    def call(self, method, body=None, http="POST"):
        return admin(self.server, method, self.cookie, body, http)

    def upload(self, method, arguments, data):
        return upload(self.server, self.cookie, method, arguments, data)

    def path(self, *names):
        return os.path.join(self.dir, *names)


class AdminFilesTest(AdminServerCase):
    """One server with its four roots in www/, mods/, apps/ and logs/ (the server database inside the content
    folder), a temporary folder of its own, and files beside the roots that no operation may reach."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-files-e2e.")
        for folder in ("www", "mods", "apps", "logs", "tmp", "WWW", "outside/sub"):
            os.makedirs(os.path.join(cls.dir, folder))
        for name, data in (("outside/x.txt", b"outside"), ("WWW/x.txt", b"sibling"), ("www/keep.txt", b"keep")):
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        os.symlink(os.path.join(cls.dir, "outside"), os.path.join(cls.dir, "www", "out"))
        os.symlink(os.path.join(cls.dir, "outside", "new.txt"), os.path.join(cls.dir, "www", "dangling"))
        cls.tmp = os.path.join(cls.dir, "tmp")
        cls.server = CvnServer(cls.dir, {
            "Content Directory": "www", "Module Directory": "mods", "Application Directory": "apps",
            "Log Directory": "logs", "Database Directory": "www/db", "Logging": 1, "IP Address": "127.0.0.1",
            "Secure Port": 0, "Default Administrator Password": PASSWORD, "Warn Default Password": 0,
        }, env=dict(os.environ, TMPDIR=cls.tmp))
        status, _, cls.cookie = cls.server.authenticate("Administrator", PASSWORD)
        assert status == 200


    def test_a_chunked_upload_completes_and_takes_the_files_time(self):
        stamp = 1700000000123
        first = {"Name": "/Content/up/ten.bin", "Size": 10, "LastModified": stamp, "Offset": 0}
        self.assertEqual(self.upload("uploadfile", first, b"012345"), (200, ""))
        with open(self.path("www", "up", "ten.bin"), "rb") as f:
            self.assertEqual(f.read(), b"012345")
        self.assertEqual(self.upload("uploadfile", dict(first, Offset=6), b"6789"), (200, ""))
        with open(self.path("www", "up", "ten.bin"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        self.assertEqual(os.stat(self.path("www", "up", "ten.bin")).st_mtime_ns // 1000000, stamp)
        for size, time_stamp, modified in ((10, stamp, False), (10, stamp + 1, True), (11, stamp, True)):
            status, text = self.call("filemodified", {"Name": "/Content/up/ten.bin", "Size": size,
                                                      "LastModified": time_stamp}, "GET")
            self.assertEqual((status, json.loads(text)), (200, {"Modified": modified}))
        status, text = self.call("filemodified", {"Name": "/Content/up/none", "Size": 0, "LastModified": 0}, "GET")
        self.assertEqual(json.loads(text), {"Modified": True})

        # A new upload while another is incomplete deletes the incomplete file.
        self.assertEqual(self.upload("uploadfile", {"Name": "/Content/up/a.bin", "Size": 4, "LastModified": 0,
                                                    "Offset": 0}, b"aa"), (200, ""))
        self.assertTrue(os.path.exists(self.path("www", "up", "a.bin")))
        self.assertEqual(self.upload("uploadfile", {"Name": "/Content/up/b.bin", "Size": 2, "LastModified": 0,
                                                    "Offset": 0}, b"bb"), (200, ""))
        self.assertFalse(os.path.exists(self.path("www", "up", "a.bin")))

        failures = [
            # (arguments, chunk, inner message)
            ({"Name": "/Content/up/c.bin", "Size": 4, "LastModified": 0, "Offset": 2}, b"cc",
             "The offset 2 lies beyond the 0 bytes uploaded so far"),
            ({"Name": "/Content/up/c.bin", "Size": 4, "LastModified": 0, "Offset": 3}, b"cc",
             "A chunk of 2 bytes at the offset 3 does not fit in the size 4"),
            ({"Name": "/Content/up/c.bin", "Size": 4, "LastModified": 0, "Offset": -1}, b"",
             "A chunk of 0 bytes at the offset -1 does not fit in the size 4"),
            ({"Name": "/Content/up/c.bin", "Size": 2 ** 31, "LastModified": 0, "Offset": 0}, b"",
             "The size 2147483648 is not between 0 and the largest upload of 1073741824 bytes"),
        ]
        for arguments, chunk, message in failures:
            with self.subTest(message=message):
                self.assertEqual(self.upload("uploadfile", arguments, chunk),
                                 (500, "Error uploading the /Content/up/c.bin file (%s)" % message))
        self.assertFalse(os.path.exists(self.path("www", "up", "c.bin")))
        self.assertEqual(self.upload("uploadfile", first, b"only one part"[:0])[0], 200)
        body, content_type = multipart([("application/json", b"{}")])
        self.assertEqual(self.server.request("POST", "/administration?method=uploadfile", body,
                                             {"Content-Type": content_type}, cookie=self.cookie)[:2],
                         (400, "Invalid multi-part request"))

    def test_a_resource_archive_is_unpacked_with_its_times_and_its_temporary_file_removed(self):
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(zipfile.ZipInfo("Content/site/", (2020, 1, 2, 3, 4, 6)), b"")
            archive.writestr(zipfile.ZipInfo("Content/site/index.html", (2021, 5, 6, 7, 8, 10)), b"<p>site</p>")
            archive.writestr(zipfile.ZipInfo("Modules/notes/readme.txt", (2022, 1, 1, 0, 0, 0)), b"notes " * 1000)
        data = data.getvalue()
        half = len(data) // 2
        arguments = {"Name": "/Content/site", "Size": len(data), "Offset": 0}
        self.assertEqual(self.upload("uploadresource", arguments, data[:half]), (200, ""))
        self.assertEqual(len(os.listdir(self.tmp)), 1)
        self.assertEqual(self.upload("uploadresource", dict(arguments, Offset=half), data[half:]), (200, ""))
        self.assertEqual(os.listdir(self.tmp), [])
        with open(self.path("www", "site", "index.html"), "rb") as f:
            self.assertEqual(f.read(), b"<p>site</p>")
        with open(self.path("mods", "notes", "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"notes " * 1000)
        # ZIP times are local times of the day.
        self.assertEqual(datetime.datetime.fromtimestamp(os.stat(self.path("www", "site", "index.html")).st_mtime),
                         datetime.datetime(2021, 5, 6, 7, 8, 10))
        # A later chunk without an upload in progress fails.
        self.assertEqual(self.upload("uploadresource", dict(arguments, Offset=half), data[half:]),
                         (500, "Error uploading the /Content/site file (No resource upload is in progress for this "
                               "session)"))

    def test_downloaded_files_come_back_byte_for_byte(self):
        contents = {"www/dl/a.txt": b"alpha\n", "www/dl/sub/b.bin": bytes(range(256)) * 300, "apps/c.js": b"c();"}
        for name, data in contents.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            with open(self.path(name), "wb") as f:
                f.write(data)
        names = ["/Content/dl/a.txt", "/Content/dl/sub/b.bin", "/Applications/c.js"]
        status, _, headers, body = self.server.request(
            "GET", "/administration?method=downloadfiles", json.dumps({"Files": names}), cookie=self.cookie)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(headers["content-type"], "application/x-zip-compressed")
        self.assertEqual(headers["content-disposition"], 'attachment; filename="cvnsrvrfiles.zip"')
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertIn("CVNSessionID=" + self.cookie, headers["set-cookie"])
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertIsNone(archive.testzip())
            infos = archive.infolist()
            self.assertEqual([info.filename for info in infos], [n[1:] for n in names])
            self.assertEqual({info.compress_type for info in infos}, {zipfile.ZIP_DEFLATED})
            for name, key in zip(names, contents):
                self.assertEqual(archive.read(name[1:]), contents[key])
        # Nothing of the archive is left behind (it goes once the answer is sent, so a moment after the client has
        # it); a file that does not exist fails the whole download.
        deadline = time.monotonic() + 10
        while os.listdir(self.tmp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(os.listdir(self.tmp), [])
        status, text = self.call("downloadfiles", {"Files": ["/Content/dl/a.txt", "/Content/dl/none"]}, "GET")
        self.assertEqual((status, text), (500, "The /Content/dl/none file does not exist"))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_listings_renames_and_removals(self):
        os.makedirs(self.path("www", "ls", "pages.html", "deep"))
        os.makedirs(self.path("www", "ls", "img"))
        for name in ("ls/index.html", "ls/style.css", "ls/pages.html/one.html", "ls/pages.html/deep/two.html",
                     "ls/img/logo.html"):
            with open(self.path("www", name), "wb") as f:
                f.write(b"x" * len(name))
        os.utime(self.path("www", "ls", "index.html"), ns=(0, 1600000000250 * 1000000))
        status, text = self.call("getfiles", {"Name": "/Content/ls/*.html"}, "GET")
        self.assertEqual(status, 200, text)
        listing = json.loads(text)
        self.assertEqual(listing["Name"], "Content")

        def names(entries):
            return {e["Name"]: names(e["Files"]) if "Files" in e else (e["Size"], e["LastModified"]) for e in entries}
        tree = names(listing["Files"])
        self.assertEqual(set(tree), {"index.html", "pages.html"})
        self.assertEqual(tree["index.html"], (13, 1600000000250))
        self.assertEqual(set(tree["pages.html"]), {"one.html"})  # "deep" does not match the mask
        status, text = self.call("getfiles", {"Name": "/Content/ls/*"}, "GET")
        full = names(json.loads(text)["Files"])
        self.assertEqual(set(full), {"index.html", "style.css", "pages.html", "img"})
        self.assertEqual(set(full["pages.html"]["deep"]), {"two.html"})
        # Links are neither listed nor followed.
        status, text = self.call("getfiles", {"Name": "/Content/*"}, "GET")
        top = names(json.loads(text)["Files"])
        self.assertNotIn("out", top)
        self.assertNotIn("dangling", top)

        cases = [
            # (method, body, error or None)
            ("renamefile", {"Name": "/Content/ls/style.css", "NewName": "main.css"}, None),
            ("renamefile", {"Name": "/Content/ls/main.css", "NewName": "sub/x.css"},
             "Error renaming the /Content/ls/main.css file to sub/x.css (The new name cannot contain a path)"),
            ("renamefile", {"Name": "/Content/ls/none.css", "NewName": "x.css"},
             "Error renaming the /Content/ls/none.css file to x.css (The /Content/ls/none.css file does not exist)"),
            ("renamefile", {"Name": "/Content/ls/main.css", "NewName": "index.html"},
             "Error renaming the /Content/ls/main.css file to index.html (File exists)"),
            ("removefile", {"Name": "/Content/ls/main.css"}, None),
            ("removefile", {"Name": "/Content/ls/main.css"},
             "Error removing the /Content/ls/main.css file (The /Content/ls/main.css file does not exist)"),
            ("createfolder", {"Name": "/Content/ls/new/deeper"}, None),
            ("renamefolder", {"Name": "/Content/ls/new", "NewName": "newer"}, None),
            ("renamefolder", {"Name": "/Content/ls/gone", "NewName": "other"},
             "Error renaming the /Content/ls/gone folder to other (The /Content/ls/gone folder does not exist)"),
            ("removefolder", {"Name": "/Content/ls/newer"},
             "Error removing the /Content/ls/newer folder (Directory not empty)"),
            ("removefolder", {"Name": "/Content/ls/newer/deeper"}, None),
            ("removefolder", {"Name": "/Content/ls/newer"}, None),
            ("removefolder", {"Name": "/Content"}, "Error removing the /Content folder (Invalid path /Content specified)"),
            ("createfolder", {"Name": "/Other/x"}, "Error creating the /Other/x folder (Invalid resource Other specified)"),
        ]
        for method, body, error in cases:
            with self.subTest(method=method, body=body):
                self.assertEqual(self.call(method, body), (500, error) if error else (200, ""))
        self.assertEqual(sorted(os.listdir(self.path("www", "ls"))), ["img", "index.html", "pages.html"])

    def test_the_servers_own_files_are_out_of_reach(self):
        database = "/Content/db/cvnsrvr.db"
        self.assertEqual(self.call("downloadfiles", {"Files": [database]}, "GET"),
                         (500, "Invalid path %s specified" % database))
        self.assertEqual(self.upload("uploadfile", {"Name": database, "Size": 1, "LastModified": 0, "Offset": 0}, b"x"),
                         (500, "Error uploading the %s file (Invalid path %s specified)" % (database, database)))

    def test_names_that_leave_the_roots_change_nothing_outside_them(self):
        outside = self.path("outside")
        bad_names = [
            "/Content/../outside/x.txt", "/Content/..\\outside\\x.txt", "/Content/a/../../outside/x.txt",
            outside + "/x.txt", "/Content/../WWW/x.txt", "/Content/out/x.txt", "/Content/out/sub",
            "/Content/dangling", "/Content/x\u0000.txt", "/Modules/../www/keep.txt",
        ]
        bad_new_names = ["../outside/y.txt", "..", ".", "", "\\..\\outside\\y.txt", "/y.txt", "y\u0000"]

        def zipped(entries):
            data = io.BytesIO()
            with zipfile.ZipFile(data, "w") as archive:
                for name, payload, link in entries:
                    info = zipfile.ZipInfo(name)
                    if link:
                        info.external_attr = (0o120777 << 16)
                        info.create_system = 3
                    archive.writestr(info, payload)
            return data.getvalue()
        bad_archives = [
            [("../outside/z.txt", b"z", False)], [("Content/../../outside/z.txt", b"z", False)],
            [("/abs/z.txt", b"z", False)], [("Content/out/z.txt", b"z", False)],
            [("Content\\..\\..\\outside\\z.txt", b"z", False)], [("Content/dangling", b"z", False)],
            [("Content/ok.txt", b"fine", False), ("Content/link", outside.encode(), True)],
            [("C:/outside/z.txt", b"z", False)],
        ]
        with open(self.path("www", "victim.txt"), "wb") as f:
            f.write(b"victim")
        os.makedirs(self.path("www", "victimdir"), exist_ok=True)

        skip = {self.path(root) for root in ("www", "mods", "apps", "logs")}
        before = tree_digest(self.dir, skip)
        answers = []
        for name in bad_names:
            answers.append(("filemodified", self.call("filemodified", {"Name": name, "Size": 1, "LastModified": 0},
                                                      "GET")))
            answers.append(("uploadfile", self.upload("uploadfile", {"Name": name, "Size": 1, "LastModified": 0,
                                                                     "Offset": 0}, b"!")))
            answers.append(("uploadresource", self.upload("uploadresource", {"Name": name, "Size": 1, "Offset": 0},
                                                          b"!")))
            answers.append(("downloadfiles", self.call("downloadfiles", {"Files": [name]}, "GET")))
            answers.append(("renamefile", self.call("renamefile", {"Name": name, "NewName": "moved.txt"})))
            answers.append(("removefile", self.call("removefile", {"Name": name})))
            answers.append(("createfolder", self.call("createfolder", {"Name": name})))
            answers.append(("renamefolder", self.call("renamefolder", {"Name": name, "NewName": "moved"})))
            answers.append(("removefolder", self.call("removefolder", {"Name": name})))
            answers.append(("getfiles", self.call("getfiles", {"Name": name + "/*"}, "GET")))
        for new_name in bad_new_names:
            answers.append(("renamefile", self.call("renamefile", {"Name": "/Content/victim.txt", "NewName": new_name})))
            answers.append(("renamefolder", self.call("renamefolder", {"Name": "/Content/victimdir",
                                                                       "NewName": new_name})))
        for entries in bad_archives:
            data = zipped(entries)
            answers.append(("uploadresource", self.upload("uploadresource", {"Name": "/Content/res", "Size": len(data),
                                                                             "Offset": 0}, data)))
        for method, (status, text) in answers:
            with self.subTest(method=method, text=text):
                self.assertEqual(status, 500)
        self.assertEqual(tree_digest(self.dir, skip), before)
        # Nothing of a refused archive was unpacked, and no temporary file stayed.
        self.assertFalse(os.path.exists(self.path("www", "ok.txt")))
        self.assertTrue(os.path.exists(self.path("www", "victim.txt")))
        self.assertTrue(os.path.isdir(self.path("www", "victimdir")))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_status_reports_sessions_and_connections(self):
        connection = self.server.connection()
        self.addCleanup(connection.close)
        # The figures are gathered every 3 seconds.
        deadline = time.monotonic() + 30
        while True:
            status, text = admin(self.server, "getstatus", self.cookie, http="GET", connection=connection)
            self.assertEqual(status, 200, text)
            answer = json.loads(text)
            if answer["NumSessions"] >= 1 and answer["HTTP"]["NumConnections"] >= 1 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(list(answer), ["UpTime", "MemoryUsage", "NumSessions", "HTTP", "HTTPS"])
        self.assertGreaterEqual(answer["NumSessions"], 1)
        self.assertIsInstance(answer["MemoryUsage"], int)
        self.assertGreaterEqual(answer["UpTime"], 0)
        for listener in ("HTTP", "HTTPS"):
            self.assertEqual(list(answer[listener]),
                             ["NumConnections", "RequestsPerSecond", "ReadsPerSecond", "WritesPerSecond"])
        self.assertGreaterEqual(answer["HTTP"]["NumConnections"], 1)
        self.assertEqual(answer["HTTPS"]["NumConnections"], 0)


if __name__ == "__main__":
    unittest.main()
