#!/usr/bin/env python3
"""End-to-end tests of the databases resource on the embedded SQL engine (engine type 0) of the running cvnsrvr:
the engine works in the folder the server names, a database and its tables are made there with hlvsql while the
server runs, the database is defined through the administration interface, its datasets and standard commands are
generated from the tables, and a browser's requests read columns and rows and commit client transactions. The
same schema and data served through the ODBC back-end on SQLite answer the same JSON. Secrets never appear in an
answer, an event-log line or the server's output. A huge statement fails with bounded memory."""

import glob
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from cvnserver import BUILD_DIR, CvnServer, RecordedServer, WorkloadCase

PASSWORD = "e2e-admin-secret"
ENGINE_USER_SECRET = "e2e-engine-pw-4711"  # the password of the engine user the definition logs in as
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]
PHOTO = bytes((i * 7 + i // 256) & 0xFF for i in range(70000))
ALL_COMMANDS = {"SelectCommand": True, "InsertCommand": True, "UpdateCommand": True, "ConditionalUpdate": False,
                "DeleteCommand": True, "BlobSelectCommands": True, "BlobUpdateCommands": True}

# The schema and rows, in SQL both engines read.
SCHEMA = [
    'CREATE TABLE "Items" ("ID" INTEGER NOT NULL PRIMARY KEY, "Name" VARCHAR(40) NOT NULL, "Unit Price" INTEGER, '
    '"Photo" BLOB, "Photo_ContentType" VARCHAR(60))',
    'CREATE TABLE "Lines" ("Order" INTEGER NOT NULL, "Line" INTEGER NOT NULL, "Text" VARCHAR(40), '
    'PRIMARY KEY ("Order", "Line"))',
    'CREATE TABLE "Codes" ("Code" VARCHAR(10) NOT NULL, "Text" VARCHAR(40), UNIQUE ("Code"))',
    'CREATE TABLE "Loose" ("A" INTEGER, "B" VARCHAR(10))',
    "INSERT INTO \"Items\" (\"ID\", \"Name\", \"Unit Price\") VALUES (2, 'Coffee', 375)",
    "INSERT INTO \"Items\" (\"ID\", \"Name\", \"Unit Price\") VALUES (3, 'Cocoa', NULL)",
    "INSERT INTO \"Items\" VALUES (1, 'Tea', 250, X'%s', 'image/png')" % PHOTO.hex().upper(),
    "INSERT INTO \"Lines\" VALUES (1, 1, 'first')",
    "INSERT INTO \"Lines\" VALUES (1, 2, 'second')",
]


def hlvsql(config, script, user="Administrator", password=None):
    environment = dict(os.environ)
    if password is not None:
        environment["HLVSQL_PASSWORD"] = password
    result = subprocess.run([HLVSQL, "--run", "--config", config, "--user", user], input=script.encode(),
                            capture_output=True, timeout=120, env=environment)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    return result.stdout.decode()


class HalvexDatabaseTests(RecordedServer, unittest.TestCase):
    """One server for the class, serving the database "Shop" on the SQL engine and "Mirror" through ODBC on
    SQLite with the same schema and rows."""

    DIR_PREFIX = "cvnsrvr-hlv-e2e."

    @classmethod
    def set_up(cls):
        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
        })
        cls.engine = os.path.join(cls.dir, "db", "SQLEngine")
        assert ("SQL engine: " + cls.engine) in cls.server.lines, cls.server.lines
        assert oct(os.stat(os.path.join(cls.engine, "Temp")).st_mode & 0o777) == "0o700"
        # The database, a user for the server and the tables, made while the server runs.
        data = os.path.join(cls.dir, "shopdata")
        os.mkdir(data)
        hlvsql(cls.engine, "CREATE DATABASE Shop PATH '%s';\nCREATE USER \"web\" PASSWORD '%s';\n"
               "GRANT ALL PRIVILEGES ON DATABASE Shop TO \"web\";\n" % (data, ENGINE_USER_SECRET))
        hlvsql(cls.engine, ".database Shop\n" + ";\n".join(SCHEMA) + ";\n")
        # The same on SQLite, for the ODBC back-end.
        cls.sqlite = os.path.join(cls.dir, "mirror.db")
        with sqlite3.connect(cls.sqlite) as connection:
            connection.executescript(";\n".join(SCHEMA))
        connection.close()

        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.call("adddatabase", {"Name": "Shop", "Description": "", "EngineType": 0,
                                 "Properties": {"DatabaseName": "Shop", "LoginUser": "web",
                                                "LoginPassword": ENGINE_USER_SECRET}})
        cls.call("adddatabase", {"Name": "Mirror", "Description": "", "EngineType": 2,
                                 "Properties": {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER,
                                                                                                cls.sqlite)}})
        for database in ("Shop", "Mirror"):
            for table in ("Items", "Lines", "Codes", "Loose"):
                cls.call("adddataset", {"Database": database, "Name": table, "Description": "",
                                        "LocalizeDateTimes": False})
                # Without a key there is no update or delete to generate.
                options = ALL_COMMANDS if table != "Loose" else dict(ALL_COMMANDS, UpdateCommand=False,
                                                                     DeleteCommand=False, BlobUpdateCommands=False)
                cls.call("generatedatasetcommands", dict({"Database": database, "Name": table,
                                                          "BaseTableName": table}, **options))
            cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Items", "Name": "Select",
                                              "Description": "", "SQL": 'SELECT * FROM "Items" ORDER BY "ID"',
                                              "Logged": False})
            cls.call("updatedatasetcommand", {"Database": database, "DataSet": "Lines", "Name": "Select",
                                              "Description": "",
                                              "SQL": 'SELECT * FROM "Lines" ORDER BY "Order", "Line"',
                                              "Logged": False})
            cls.call("adddataset", {"Database": database, "Name": "ByName", "Description": "",
                                    "LocalizeDateTimes": False})
            cls.call("adddatasetcommand", {"Database": database, "DataSet": "ByName", "Name": "Select",
                                           "Description": "",
                                           "SQL": 'SELECT "ID", "Name" FROM "Items" WHERE "Name" = :Item_Name',
                                           "Logged": False})
            cls.call("adddatasetcommand", {"Database": database, "DataSet": "ByName", "Name": "Insert",
                                           "Description": "", "SQL": "", "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.stop_and_check_secrets((ENGINE_USER_SECRET, PASSWORD))
        finally:
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- Helpers ---------------------------------------------------------------------------------------------------

    @classmethod
    def commands(cls, database):
        for entry in cls.call("getdatabases", http="GET")["Databases"]:
            if entry["Name"] == database:
                return {d["Name"]: {c["Name"]: c for c in d["Commands"]} for d in entry["DataSets"]}
        raise KeyError(database)

    def get_json(self, path):
        status, _, _, body = self.request("GET", "/databases/" + path, cookie=self.cookie)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def commit(self, database, operations):
        status, _, _, body = self.request("POST", "/databases/" + database, json.dumps({"Operations": operations}),
                                          cookie=self.cookie)
        return status, body

    # ---- Tests -----------------------------------------------------------------------------------------------------

    def test_columns_and_rows_equal_those_served_through_odbc(self):
        for dataset in ("Items", "Lines"):
            for part in ("", "/data"):
                shop = self.get_json("Shop/%s%s" % (dataset, part))
                mirror = self.get_json("Mirror/%s%s" % (dataset, part))
                self.assertEqual(shop, mirror, (dataset, part))
        # The generated commands: key clauses of a two-field key, a unique index and no key; quoted names and
        # parameters of names with blanks.
        shop, mirror = self.commands("Shop"), self.commands("Mirror")
        for dataset in ("Items", "Lines", "Codes", "Loose"):
            self.assertEqual({n: c["SQL"] for n, c in shop[dataset].items()},
                             {n: c["SQL"] for n, c in mirror[dataset].items() if n in shop[dataset]}, dataset)
        self.assertIn('WHERE "Order" = :Old_Order AND \r\n"Line" = :Old_Line', shop["Lines"]["Update"]["SQL"])
        self.assertIn('WHERE "Code" = :Code', shop["Codes"]["Delete"]["SQL"])
        self.assertIn(':Unit_Price', shop["Items"]["Insert"]["SQL"])
        self.assertNotIn("WHERE", shop["Loose"]["Select"]["SQL"])

    def test_a_transaction_is_committed_and_a_failing_one_changes_nothing(self):
        def op(kind, before, after):
            return {"DataSet": "Lines", "RowSet": 1, "Operation": kind, "BeforeRow": before, "AfterRow": after}

        before = self.get_json("Shop/Lines/data")["Rows"]
        status, body = self.commit("Shop", [
            op(1, None, {"CVNRowID": 1, "Order": 7, "Line": 1, "Text": "x"}),
            op(2, {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "second"},
               {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "changed"}),
            # The third fails in the database: the key exists.
            op(1, None, {"CVNRowID": 3, "Order": 1, "Line": 1, "Text": "duplicate key"}),
        ])
        self.assertEqual(status, 500, body)
        self.assertIn("Row values:", body.decode())
        self.assertEqual(self.get_json("Shop/Lines/data")["Rows"], before)

        status, body = self.commit("Shop", [
            op(1, None, {"CVNRowID": 1, "Order": 8, "Line": 1, "Text": "new"}),
            op(2, {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "second"},
               {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "changed"}),
        ])
        self.assertEqual(status, 200, body)
        rows = self.get_json("Shop/Lines/data")["Rows"]
        self.assertIn({"Order": 8, "Line": 1, "Text": "new"}, rows)
        self.assertIn({"Order": 1, "Line": 2, "Text": "changed"}, rows)
        status, body = self.commit("Shop", [
            op(3, {"CVNRowID": 1, "Order": 8, "Line": 1, "Text": "new"}, None),
            op(2, {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "changed"},
               {"CVNRowID": 2, "Order": 1, "Line": 2, "Text": "second"}),
        ])
        self.assertEqual(status, 200, body)
        self.assertEqual(self.get_json("Shop/Lines/data")["Rows"], before)
        # An update that finds no row.
        status, body = self.commit("Shop", [op(2, {"CVNRowID": 1, "Order": 99, "Line": 9, "Text": "none"},
                                               {"CVNRowID": 1, "Order": 99, "Line": 9, "Text": "none"})])
        self.assertEqual(status, 500)
        self.assertIn(b"No rows affected by the Update command execution for the Lines dataset", body)

    def test_a_blob_byte_exact_and_values_bound_as_parameters(self):
        rows = self.get_json("Shop/Items/data")["Rows"]
        self.assertEqual(rows[0]["Photo"], "?column=Photo&ID=1")
        status, _, headers, body = self.request("GET", "/databases/Shop/Items/data" + rows[0]["Photo"],
                                                cookie=self.cookie)
        self.assertEqual(status, 200, body[:200])
        self.assertEqual(body, PHOTO)
        self.assertEqual(self.get_json("Shop/ByName/data?Item%20Name=Tea")["Rows"], [{"ID": 1, "Name": "Tea"}])
        # The engine types the parameter from the statement (the SQLite driver leaves it untyped).
        self.assertEqual(self.get_json("Shop/ByName/params"), {"Params": [{"Name": "Item_Name", "Type": 1}]})
        # A row written through the generated insert binds "Unit Price" to :Unit_Price (in both databases, which
        # the other tests compare).
        for database in ("Shop", "Mirror"):
            status, body = self.commit(database, [{"DataSet": "Items", "RowSet": 1, "Operation": 1, "BeforeRow": None,
                                                   "AfterRow": {"CVNRowID": 1, "ID": 9, "Name": "Mate",
                                                                "Unit Price": 5}}])
            self.assertEqual(status, 200, body)
        self.assertIn({"ID": 9, "Name": "Mate", "Unit Price": 5, "Photo": None, "Photo_ContentType": None},
                      self.get_json("Shop/Items/data")["Rows"])
        for text in ("Tea' OR '1'='1", "x\" OR 1=1 --"):
            self.assertEqual(self.get_json("Shop/ByName/data?Item_Name=" + urllib.parse.quote(text))["Rows"], [])

    def test_missing_sql(self):
        status, body = self.commit("Shop", [{"DataSet": "ByName", "RowSet": 1, "Operation": 1, "BeforeRow": None,
                                             "AfterRow": {"CVNRowID": 1, "ID": 5, "Name": "x"}}])
        self.assertEqual(status, 500)
        self.assertIn(b"The SQL is missing in the Insert command for the ByName dataset", body)

    def test_two_requests_at_once_use_two_engine_sessions(self):
        results = []

        def read():
            results.append(self.get_json("Shop/Items/data")["Rows"])

        threads = [threading.Thread(target=read) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(len(results), 4)
        self.assertTrue(all(r == results[0] for r in results))


class HalvexWorkloadTests(WorkloadCase, unittest.TestCase):
    """Statements of a huge text on a database of the SQL engine, made with hlvsql in the server's engine folder
    once the server runs: the parse stops at its bounds with the engine's error, memory stays bounded, a static page
    is served all the while, and the server stops within 10 seconds."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-hlv-load-e2e.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.start_server(self.dir)
        engine = os.path.join(self.server.folder, "db", "SQLEngine")
        data = os.path.join(self.server.folder, "bigdata")
        os.mkdir(data)
        hlvsql(engine, "CREATE DATABASE Big PATH '%s';\nCREATE USER \"web\" PASSWORD '%s';\n"
               "GRANT ALL PRIVILEGES ON DATABASE Big TO \"web\";\n" % (data, ENGINE_USER_SECRET))
        hlvsql(engine, '.database Big\nCREATE TABLE "N" ("ID" INTEGER NOT NULL PRIMARY KEY);\n'
               'INSERT INTO "N" VALUES (1);\n')
        self.call("adddatabase", {"Name": "Big", "Description": "", "EngineType": 0,
                                  "Properties": {"DatabaseName": "Big", "LoginUser": "web",
                                                 "LoginPassword": ENGINE_USER_SECRET}})

    def test_a_huge_statement_fails_with_bounded_memory(self):
        self.assertHugeStatementsFail("N", {
            "Sum": rb"^Halvex Error #700 .* more than 100000 nodes in one text\)$",
            "List": rb"^Halvex Error #700 .* more than 10000 items in one list\)$"})


if __name__ == "__main__":
    unittest.main()
