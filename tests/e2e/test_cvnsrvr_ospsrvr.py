#!/usr/bin/env python3
"""End-to-end tests of ISAM databases served by cvnsrvr from the ISAM database server: ospsrvr runs on a loopback port
of its own choosing with one database, one user and the wire encrypted, and cvnsrvr holds two definitions of the same
data: "Local" opens a copy of the directory in the embedded engine ("SessionType" 0) and "Remote" reaches ospsrvr
("SessionType" 1). Columns, parameters, rows, a BLOB, generated commands, a committed transaction and a failing one
give the same JSON through both. A remote definition without "RemoteUser" fails at once (there is nobody to ask).
Neither the user's password, the wire password nor the table password appears in an answer, a log or the output of
either server."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import CvnServer, RecordedServer  # noqa: E402
from ospraxclient import Server  # noqa: E402
import test_cvnsrvr_isam as isam  # noqa: E402

PASSWORD = "e2e-admin-ospsrvr"
USER_SECRET = "e2e-remote-user-4711"
WIRE_SECRET = "e2e-wire-secret-0815"
OSPSQL = isam.OSPSQL
DATABASES = ("Local", "Remote")

# The data of the local ISAM tests: the same tables, rows, BLOB and table password.
ISAM_SCRIPT, PHOTO, TABLE_PASSWORD = isam.ISAM_SCRIPT, isam.PHOTO, isam.TABLE_PASSWORD
GENERATE = isam.GENERATE

# The ISAM server's rights of a database user: every right.
ALL_RIGHTS = 2047


class RemoteISAMTests(RecordedServer, unittest.TestCase):
    DIR_PREFIX = "cvnsrvr-ospsrvr-e2e."

    @classmethod
    def set_up(cls):
        cls.ospsrvr = None
        local = os.path.join(cls.dir, "local")
        os.mkdir(local)
        script = os.path.join(cls.dir, "make.sql")
        photo = os.path.join(cls.dir, "photo.bin")
        with open(script, "w", encoding="utf-8") as f:
            f.write(ISAM_SCRIPT)
        with open(photo, "wb") as f:
            f.write(PHOTO)
        made = subprocess.run([OSPSQL, "--database", local, "--param", "Photo=@" + photo, script],
                              capture_output=True, text=True, timeout=120)
        assert made.returncode == 0, made.stdout
        # The same files for the server: each definition changes its own copy with the same transactions.
        remote = os.path.join(cls.dir, "remote")
        shutil.copytree(local, remote)
        served = os.path.join(cls.dir, "ospsrvr")
        os.mkdir(served)
        cls.ospsrvr = Server(served, ["--database", "Shop=" + remote, "--user", "web:E2E_OSPSRVR_WEB_PASSWORD",
                                      "--grant", "Shop:web:%d" % ALL_RIGHTS],
                             {"E2E_OSPSRVR_WEB_PASSWORD": USER_SECRET, "OSPSRVR_ENCRYPTION_PASSWORD": WIRE_SECRET,
                              "OSPSRVR_ADMIN_PASSWORD": PASSWORD})

        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
        })
        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.remote_properties = {
            "SessionType": 1, "DatabaseName": "Shop", "RemoteAddress": "127.0.0.1",
            "RemotePort": cls.ospsrvr.port, "RemoteUser": "web", "RemotePassword": USER_SECRET,
            "RemoteEncryption": True, "RemoteEncryptionPassword": WIRE_SECRET, "RemoteTimeout": 30,
            "TablePasswords": TABLE_PASSWORD}
        cls.call("adddatabase", {"Name": "Local", "Description": "", "EngineType": 1,
                                 "Properties": {"SessionType": 0, "DatabaseName": local,
                                                "TablePasswords": TABLE_PASSWORD}})
        cls.call("adddatabase", {"Name": "Remote", "Description": "", "EngineType": 1,
                                 "Properties": cls.remote_properties})
        for database in DATABASES:
            cls.define_datasets(database)

    @classmethod
    def define_datasets(cls, database):
        for table in ("Items", "Notes", "Orders", "Vault"):
            cls.call("adddataset", {"Database": database, "Name": table, "Description": "",
                                    "LocalizeDateTimes": False})
            cls.call("generatedatasetcommands", dict({"Database": database, "Name": table, "BaseTableName": table},
                                                     **GENERATE))
        cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Notes", "Name": "Select",
                                          "Description": "", "SQL": 'SELECT * FROM "Notes" ORDER BY "ID"',
                                          "Logged": False})
        cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Items", "Name": "SelectPhoto",
                                          "Description": "",
                                          "SQL": 'SELECT "Photo", "Photo_ContentType" FROM "Items" WHERE "ID" = :ID',
                                          "Logged": False})
        cls.call("adddataset", {"Database": database, "Name": "ByQty", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": database, "DataSet": "ByQty", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT "Code", "Qty" FROM "Orders" WHERE "Qty" >= :Qty ORDER BY "Code"',
                                       "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            texts = cls.stop_and_check_secrets((PASSWORD, USER_SECRET, WIRE_SECRET, TABLE_PASSWORD),
                                               ("logs/*/*", "db/*"))
            code = cls.ospsrvr.stop()
            assert code == 0, code
            for secret in (PASSWORD, USER_SECRET, WIRE_SECRET, TABLE_PASSWORD):
                assert not any(secret in line for line in cls.ospsrvr.log), secret
            assert texts
        finally:
            if cls.ospsrvr is not None and cls.ospsrvr.alive():
                cls.ospsrvr.stop()
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- Helpers ---------------------------------------------------------------------------------------------------

    def both(self, path):
        """(status, content type, body) of a GET on each definition, asserted equal; the local one."""
        answers = []
        for database in DATABASES:
            status, headers, body = self.get(database + "/" + path)
            answers.append((status, headers.get("content-type"), body))
        self.assertEqual(answers[1], answers[0], path)
        return answers[0]

    def rows(self, path):
        status, content_type, body = self.both(path)
        self.assertEqual((status, content_type), (200, "application/json; charset=utf-8"), body)
        return json.loads(body)["Rows"]

    def commit_both(self, operations):
        answers = []
        for database in DATABASES:
            status, _, _, body = self.request("POST", "/databases/" + database,
                                              json.dumps({"Operations": operations}), cookie=self.cookie)
            answers.append((status, body.decode()))
        self.assertEqual(answers[1], answers[0])
        return answers[0]

    def definition(self, name):
        for entry in self.call("getdatabases", http="GET")["Databases"]:
            if entry["Name"] == name:
                return entry
        raise KeyError(name)

    # ---- Tests -----------------------------------------------------------------------------------------------------

    def test_columns_parameters_rows_and_a_blob_are_the_same_remotely(self):
        self.assertEqual([c["Name"] for c in json.loads(self.both("Items")[2])["Columns"]],
                         ["ID", "Name", "Photo", "Photo_ContentType"])
        self.both("Orders")
        self.assertEqual([p["Name"] for p in json.loads(self.both("ByQty/params")[2])["Params"]], ["Qty"])
        rows = self.rows("Items/data")
        self.assertEqual([(r["ID"], r["Name"]) for r in rows], [(1, "Tea"), (2, "Coffee")])
        status, content_type, body = self.both("Items/data" + rows[0]["Photo"])
        self.assertEqual((status, content_type), (200, "image/png"))
        self.assertEqual(body, PHOTO)
        self.assertEqual(self.rows("ByQty/data?Qty=3"), [{"Code": "a1", "Qty": 3}])
        self.assertEqual(self.rows("ByQty/data?Qty=9"), [])
        self.assertIn({"Code": "a1", "Order Date": 1714521600000, "Qty": 3}, self.rows("Orders/data"))
        # The encrypted table opens remotely with the password from the definition's list too.
        self.assertEqual(self.rows("Vault/data"), [{"ID": 1, "Secret": "gold"}])
        # The tables and the generated commands (made from each side's table description) are the same.
        tables = [sorted(self.call("getdatabasetables", {"Name": name}, http="GET")["Tables"]) for name in DATABASES]
        self.assertEqual(tables, [["Items", "Loose", "Notes", "Orders", "Pairs", "Vault"]] * 2)
        commands = [{d["Name"]: {c["Name"]: c["SQL"] for c in d["Commands"]} for d in self.definition(name)["DataSets"]}
                    for name in DATABASES]
        self.assertEqual(commands[1], commands[0])
        self.assertIn('UPPER("Code") = UPPER(:Old_Code)', commands[1]["Orders"]["Update"])
        properties = self.definition("Remote")["Properties"]
        for key in ("RemotePassword", "RemoteEncryptionPassword", "TablePasswords"):
            self.assertEqual(properties[key], "********")
        self.assertEqual(self.call("testdatabase", {"Name": "Probe", "Description": "", "EngineType": 1,
                                                    "Properties": self.remote_properties}),
                         {"Result": True, "Message": ""})

    def test_transactions_give_the_same_answers_and_rows_remotely(self):
        status, body = self.commit_both([
            {"DataSet": "Notes", "RowSet": 7, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 152, "Text": "inserted"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 2,
             "BeforeRow": {"CVNRowID": 2, "ID": 151, "Text": "to change"},
             "AfterRow": {"CVNRowID": 2, "ID": 151, "Text": "changed"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 3,
             "BeforeRow": {"CVNRowID": 3, "ID": 150, "Text": "to delete"}, "AfterRow": None},
            {"DataSet": "Orders", "RowSet": 8, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 4, "Code": "b2", "Order Date": 1738540800000, "Qty": 6}},
        ])
        self.assertEqual(status, 200, body)
        notes = self.rows("Notes/data")
        self.assertEqual([(r["ID"], r["Text"]) for r in notes if r["ID"] < 200], [(151, "changed"), (152, "inserted")])
        self.assertIn({"Code": "b2", "Order Date": 1738540800000, "Qty": 6}, self.rows("Orders/data"))
        # A failing transaction: the same message from both, and no row of it stays on either side.
        before = self.rows("Notes/data")
        status, body = self.commit_both([
            {"DataSet": "Notes", "RowSet": 1, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 202, "Text": "new"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 2,
             "BeforeRow": {"CVNRowID": 2, "ID": 200, "Text": "original"},
             "AfterRow": {"CVNRowID": 2, "ID": 200, "Text": "changed"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 3,
             "BeforeRow": {"CVNRowID": 3, "ID": 999, "Text": "none"}, "AfterRow": None},
        ])
        self.assertEqual(status, 500)
        self.assertIn("No rows affected by the Delete command execution for the Notes dataset", body)
        self.assertEqual(self.rows("Notes/data"), before)

    def test_a_remote_definition_without_a_user_or_with_a_wrong_password_fails_at_once(self):
        for name, changes in (("NoUser", {"RemoteUser": None}), ("WrongPassword", {"RemotePassword": "not-it"})):
            properties = {k: v for k, v in dict(self.remote_properties, **changes).items() if v is not None}
            self.call("adddatabase", {"Name": name, "Description": "", "EngineType": 1, "Properties": properties})
            self.call("adddataset", {"Database": name, "Name": "Notes", "Description": "", "LocalizeDateTimes": False})
            self.call("adddatasetcommand", {"Database": name, "DataSet": "Notes", "Name": "Select", "Description": "",
                                            "SQL": 'SELECT * FROM "Notes"', "Logged": False})
            started = time.monotonic()
            status, _, body = self.get(name + "/Notes/data")
            self.assertLess(time.monotonic() - started, 20)
            self.assertEqual(status, 500, body)
            self.assertNotIn(b"Rows", body)
            self.assertIn(b"11287", body)


if __name__ == "__main__":
    unittest.main()
