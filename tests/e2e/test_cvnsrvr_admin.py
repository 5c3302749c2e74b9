#!/usr/bin/env python3
"""End-to-end tests of the administration interface of the running cvnsrvr: users, roles and privileges made by an
administrator survive a restart and give the new user exactly his privileges; refusals and their event-log entries."""

import glob
import json
import os
import shutil
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()
