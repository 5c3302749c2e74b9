#!/usr/bin/env python3
"""End-to-end tests of SQL-engine databases served by cvnsrvr through the engine server: hlvsrvr runs on a loopback
port of its own choosing over a configuration that holds the database "Shop", and cvnsrvr holds two definitions of
the same schema and rows: "Local" in the embedded engine ("SessionType" 0) and "Remote" reaching hlvsrvr
("SessionType" 1, the wire encrypted). Columns, rows, a BLOB, a committed transaction and a failing one give the same
JSON through both. Neither the engine user's password nor the wire password appears in an answer, a log or the
output of either server."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from cvnserver import CvnServer, RecordedServer  # noqa: E402
from hlvclient import Server  # noqa: E402
import test_cvnsrvr_hlv as hlv  # noqa: E402

PASSWORD = "e2e-admin-hlvsrvr"
USER_SECRET = "e2e-remote-web-4711"
WIRE_SECRET = "e2e-wire-secret-0815"
SCHEMA, PHOTO, ALL_COMMANDS = hlv.SCHEMA, hlv.PHOTO, hlv.ALL_COMMANDS
DATABASES = ("Local", "Remote")


def make_shop(config, data):
    os.makedirs(config, exist_ok=True)
    os.makedirs(data, exist_ok=True)
    hlv.hlvsql(config, "CREATE DATABASE Shop PATH '%s';\nCREATE USER \"web\" PASSWORD '%s';\n"
               "GRANT ALL PRIVILEGES ON DATABASE Shop TO \"web\";\n" % (data, USER_SECRET))
    hlv.hlvsql(config, ".database Shop\n" + ";\n".join(SCHEMA) + ";\n")


class RemoteHalvexTests(RecordedServer, unittest.TestCase):
    DIR_PREFIX = "cvnsrvr-hlvsrvr-e2e."

    @classmethod
    def set_up(cls):
        cls.hlvsrvr = None
        served = os.path.join(cls.dir, "hlvsrvr")
        os.mkdir(served)
        make_shop(os.path.join(served, "cfg"), os.path.join(cls.dir, "remotedata"))
        cls.hlvsrvr = Server(served, ["--address", "127.0.0.1"],
                             {"HLVSRVR_ENCRYPTION_PASSWORD": WIRE_SECRET}, admin_password=PASSWORD)

        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
        })
        make_shop(os.path.join(cls.dir, "db", "SQLEngine"), os.path.join(cls.dir, "localdata"))
        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.call("adddatabase", {"Name": "Local", "Description": "", "EngineType": 0,
                                 "Properties": {"DatabaseName": "Shop", "LoginUser": "web",
                                                "LoginPassword": USER_SECRET}})
        cls.call("adddatabase", {"Name": "Remote", "Description": "", "EngineType": 0,
                                 "Properties": {"SessionType": 1, "DatabaseName": "Shop", "LoginUser": "web",
                                                "LoginPassword": USER_SECRET, "RemoteAddress": "127.0.0.1",
                                                "RemotePort": cls.hlvsrvr.port, "RemoteEncryption": True,
                                                "RemoteEncryptionPassword": WIRE_SECRET, "RemoteTimeout": 60}})
        for database in DATABASES:
            for table in ("Items", "Lines"):
                cls.call("adddataset", {"Database": database, "Name": table, "Description": "",
                                        "LocalizeDateTimes": False})
                cls.call("generatedatasetcommands", dict({"Database": database, "Name": table,
                                                          "BaseTableName": table}, **ALL_COMMANDS))
            cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Items", "Name": "Select",
                                              "Description": "", "SQL": 'SELECT * FROM "Items" ORDER BY "ID"',
                                              "Logged": False})
            cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Lines", "Name": "Select",
                                              "Description": "",
                                              "SQL": 'SELECT * FROM "Lines" ORDER BY "Order", "Line"',
                                              "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.stop_and_check_secrets((USER_SECRET, WIRE_SECRET))
        finally:
            if getattr(cls, "hlvsrvr", None) is not None:
                cls.hlvsrvr.stop()
                for secret in (USER_SECRET, WIRE_SECRET):
                    assert secret not in cls.hlvsrvr.stderr, "a secret in hlvsrvr's output"
            shutil.rmtree(cls.dir, ignore_errors=True)

    # The embedded-engine tests' request helpers.
    get_json = hlv.HalvexDatabaseTests.get_json
    commit = hlv.HalvexDatabaseTests.commit

    def test_columns_and_rows_equal_those_of_the_embedded_engine(self):
        for dataset in ("Items", "Lines"):
            for part in ("", "/data"):
                self.assertEqual(self.get_json("Remote/%s%s" % (dataset, part)),
                                 self.get_json("Local/%s%s" % (dataset, part)), (dataset, part))

    def test_a_blob_comes_byte_exact(self):
        rows = self.get_json("Remote/Items/data")["Rows"]
        tea = [row for row in rows if row["ID"] == 1][0]
        status, _, _, body = self.request("GET", "/databases/Remote/Items/data" + tea["Photo"], cookie=self.cookie)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(body, PHOTO)

    def test_transactions_give_the_same_rows(self):
        def op(kind, before, after):
            return {"DataSet": "Lines", "RowSet": 1, "Operation": kind, "BeforeRow": before, "AfterRow": after}

        failing = [op(1, None, {"CVNRowID": 1, "Order": 7, "Line": 1, "Text": "x"}),
                   op(1, None, {"CVNRowID": 2, "Order": 1, "Line": 1, "Text": "duplicate key"})]
        working = [op(1, None, {"CVNRowID": 1, "Order": 8, "Line": 1, "Text": "new"}),
                   op(2, {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "second"},
                      {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "changed"})]
        for database in DATABASES:
            status, body = self.commit(database, failing)
            self.assertEqual(status, 500, (database, body))
            status, body = self.commit(database, working)
            self.assertEqual(status, 200, (database, body))
        self.assertEqual(self.get_json("Remote/Lines/data"), self.get_json("Local/Lines/data"))
        self.assertIn({"Order": 8, "Line": 1, "Text": "new"}, self.get_json("Remote/Lines/data")["Rows"])


if __name__ == "__main__":
    unittest.main()
