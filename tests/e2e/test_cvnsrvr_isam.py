#!/usr/bin/env python3
"""End-to-end tests of ISAM databases (engine type 1) served by the running cvnsrvr: a database directory is made by
the engine's own SQL (ospsql) in a temporary folder, defined through the administration interface with
its table passwords, and read and changed by a browser's requests. The same schema and rows in SQLite, served through
the ODBC back-end (engine type 2), give the same rows as JSON. Secrets never appear in an answer, a log or the
server's output. A join of millions of rows streams, and a huge statement fails with bounded memory."""

import glob
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest

from cvnserver import BUILD_DIR, CvnServer, RecordedServer, WorkloadCase

PASSWORD = "e2e-admin-isam"
TABLE_PASSWORD = "e2e-table-pw-5150"
REMOTE_SECRET = "e2e-remote-pw-8080"
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]
OSPSQL = os.path.join(BUILD_DIR, "ospsql")

PHOTO = bytes((i * 7 + i // 256) & 0xFF for i in range(70000))  # zero bytes and every other byte value

ISAM_SCRIPT = """CREATE TABLE "Items" ("ID" INTEGER, "Name" VARCHAR(40), "Photo" BLOB, "Photo_ContentType" VARCHAR(60),
  PRIMARY KEY ("ID"));
INSERT INTO "Items" VALUES (1, 'Tea', :Photo, 'image/png');
INSERT INTO "Items" VALUES (2, 'Coffee', NULL, NULL);
CREATE TABLE "Notes" ("ID" INTEGER, "Text" VARCHAR(80), PRIMARY KEY ("ID"));
INSERT INTO "Notes" VALUES (150, 'to delete');
INSERT INTO "Notes" VALUES (151, 'to change');
INSERT INTO "Notes" VALUES (200, 'original');
INSERT INTO "Notes" VALUES (201, 'also original');
CREATE TABLE "Orders" ("Code" VARCHAR(10), "Order Date" DATE, "Qty" INTEGER, NOCASE PRIMARY KEY ("Code"));
INSERT INTO "Orders" VALUES ('a1', '2024-05-01', 3);
CREATE TABLE "Pairs" ("A" INTEGER, "B" VARCHAR(10));
CREATE UNIQUE INDEX "ByA" ON "Pairs" ("A");
CREATE TABLE "Loose" ("A" INTEGER);
CREATE TABLE "Vault" ("ID" INTEGER, "Secret" VARCHAR(20), PRIMARY KEY ("ID"), ENCRYPTED WITH '%s');
INSERT INTO "Vault" VALUES (1, 'gold');
""" % TABLE_PASSWORD

SQLITE_SCRIPT = """CREATE TABLE "Notes" ("ID" integer PRIMARY KEY, "Text" varchar(80));
INSERT INTO "Notes" VALUES (150, 'to delete'), (151, 'to change'), (200, 'original'), (201, 'also original');
"""

GENERATE = {"SelectCommand": True, "InsertCommand": True, "UpdateCommand": True, "ConditionalUpdate": False,
            "DeleteCommand": True, "BlobSelectCommands": True, "BlobUpdateCommands": True}


class ISAMDatabaseTests(RecordedServer, unittest.TestCase):
    DIR_PREFIX = "cvnsrvr-isam-e2e."

    @classmethod
    def set_up(cls):
        cls.isam = os.path.join(cls.dir, "isam")
        os.mkdir(cls.isam)
        script = os.path.join(cls.dir, "make.sql")
        photo = os.path.join(cls.dir, "photo.bin")
        with open(script, "w", encoding="utf-8") as f:
            f.write(ISAM_SCRIPT)
        with open(photo, "wb") as f:
            f.write(PHOTO)
        made = subprocess.run([OSPSQL, "--database", cls.isam, "--param", "Photo=@" + photo, script],
                              capture_output=True, text=True, timeout=120)
        assert made.returncode == 0, made.stdout
        # A second database directory beside it, which the first one's SQL may not reach by a path.
        cls.other = os.path.join(cls.dir, "other")
        os.mkdir(cls.other)
        other_script = os.path.join(cls.dir, "other.sql")
        with open(other_script, "w", encoding="utf-8") as f:
            f.write('CREATE TABLE "Hidden" ("A" INTEGER);\nINSERT INTO "Hidden" VALUES (7);\n')
        made = subprocess.run([OSPSQL, "--database", cls.other, other_script], capture_output=True, text=True,
                              timeout=120)
        assert made.returncode == 0, made.stdout
        cls.sqlite_file = os.path.join(cls.dir, "notes.db")
        with sqlite3.connect(cls.sqlite_file) as connection:
            connection.executescript(SQLITE_SCRIPT)
        connection.close()

        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
        })
        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.call("adddatabase", {"Name": "Shop", "Description": "ISAM shop", "EngineType": 1,
                                 "Properties": {"DatabaseName": cls.isam, "TablePasswords": " x ;; %s ;y" % TABLE_PASSWORD,
                                                "RemotePassword": REMOTE_SECRET,
                                                "RemoteEncryptionPassword": REMOTE_SECRET}})
        for table in ("Items", "Notes", "Orders", "Pairs", "Loose", "Vault"):
            cls.call("adddataset", {"Database": "Shop", "Name": table, "Description": "", "LocalizeDateTimes": False})
        for table in ("Items", "Notes", "Orders", "Vault"):
            cls.call("generatedatasetcommands", dict({"Database": "Shop", "Name": table, "BaseTableName": table},
                                                     **GENERATE))
        for table in ("Pairs", "Loose"):
            cls.call("generatedatasetcommands", dict({"Database": "Shop", "Name": table, "BaseTableName": table},
                                                     **dict(GENERATE, UpdateCommand=False, DeleteCommand=False,
                                                            BlobSelectCommands=False, BlobUpdateCommands=False)))
        cls.call("updatedatasetcommand", {"Database": "Shop", "DataSet": "Notes", "Name": "Select", "Description": "",
                                          "SQL": 'SELECT * FROM "Notes" ORDER BY "ID"', "Logged": False})
        # The generated BLOB select reads the BLOB alone; this one also reads its content type.
        cls.call("updatedatasetcommand", {"Database": "Shop", "DataSet": "Items", "Name": "SelectPhoto",
                                          "Description": "",
                                          "SQL": 'SELECT "Photo", "Photo_ContentType" FROM "Items" WHERE "ID" = :ID',
                                          "Logged": False})
        cls.call("adddataset", {"Database": "Shop", "Name": "Blank", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Shop", "DataSet": "Blank", "Name": "Select", "Description": "",
                                       "SQL": "   ", "Logged": False})
        # Computed columns of a live result (the back-end always asks for one), over the notes below 150.
        cls.call("adddataset", {"Database": "Shop", "Name": "Computed", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Shop", "DataSet": "Computed", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT "ID", "ID" * 10 AS "Tenfold", UPPER("Text") AS "Loud" '
                                              'FROM "Notes" WHERE "ID" < 150 ORDER BY "ID"', "Logged": False})
        cls.call("adddataset", {"Database": "Shop", "Name": "ByQty", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Shop", "DataSet": "ByQty", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT "Code" FROM "Orders" WHERE "Qty" = :Qty', "Logged": False})
        # The same notes through the ODBC back-end on SQLite.
        cls.call("adddatabase", {"Name": "Mirror", "Description": "", "EngineType": 2,
                                 "Properties": {"ConnectionString": "DRIVER=%s;Database=%s" % (SQLITE_DRIVER,
                                                                                             cls.sqlite_file)}})
        cls.call("adddataset", {"Database": "Mirror", "Name": "Notes", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Mirror", "DataSet": "Notes", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT * FROM "Notes" ORDER BY "ID"', "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.stop_and_check_secrets((PASSWORD, TABLE_PASSWORD, REMOTE_SECRET), ("logs/*/*", "db/*"))
        finally:
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- Helpers ---------------------------------------------------------------------------------------------------

    def get_json(self, path):
        status, headers, body = self.get(path)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        return json.loads(body)

    def commit(self, operations):
        status, _, _, body = self.request("POST", "/databases/Shop", json.dumps({"Operations": operations}),
                                          cookie=self.cookie)
        return status, body.decode()

    def notes(self, low, high):
        return [(r["ID"], r["Text"]) for r in self.get_json("Shop/Notes/data")["Rows"] if low <= r["ID"] < high]

    def commands(self):
        for entry in self.call("getdatabases", http="GET")["Databases"]:
            if entry["Name"] == "Shop":
                return entry, {d["Name"]: {c["Name"]: c["SQL"] for c in d["Commands"]} for d in entry["DataSets"]}
        raise KeyError("Shop")

    # ---- Tests -----------------------------------------------------------------------------------------------------

    def test_definition_masks_secrets_and_generated_commands_have_key_clauses(self):
        entry, commands = self.commands()
        self.assertEqual(entry["EngineType"], 1)
        for key in ("TablePasswords", "RemotePassword", "RemoteEncryptionPassword"):
            self.assertEqual(entry["Properties"][key], "********")
        self.assertEqual(entry["Properties"]["DatabaseName"], self.isam)
        self.assertIn('UPPER("Code") = UPPER(:Old_Code)', commands["Orders"]["Update"])
        self.assertIn('"Order Date" = :Order_Date', commands["Orders"]["Update"])
        self.assertIn('WHERE "ID" = :Old_ID', commands["Notes"]["Update"])
        self.assertIn("SelectPhoto", commands["Items"])
        self.assertEqual(sorted(commands["Pairs"]), ["Insert", "Select"])
        self.assertNotIn("Update", commands["Loose"])
        # The key clauses without a primary index: a unique index, else none (Update refused).
        self.call("generatedatasetcommands", dict({"Database": "Shop", "Name": "Pairs", "BaseTableName": "Pairs"},
                                                  **dict(GENERATE, SelectCommand=False, InsertCommand=False,
                                                         BlobSelectCommands=False, BlobUpdateCommands=False)))
        self.assertIn('WHERE "A" = :Old_A', self.commands()[1]["Pairs"]["Update"])
        message = self.call("generatedatasetcommands", dict({"Database": "Shop", "Name": "Loose", "BaseTableName": "Loose"},
                                                           **dict(GENERATE, SelectCommand=False, InsertCommand=False,
                                                                  BlobSelectCommands=False, BlobUpdateCommands=False)),
                            status=500)
        self.assertEqual(message, "The Loose table has no primary key or unique index")
        tables = self.call("getdatabasetables", {"Name": "Shop"}, http="GET")["Tables"]
        self.assertEqual(sorted(tables), ["Items", "Loose", "Notes", "Orders", "Pairs", "Vault"])

    def test_columns_parameters_rows_and_a_blob_byte_exact(self):
        columns = self.get_json("Shop/Items")["Columns"]
        self.assertEqual([c["Name"] for c in columns], ["ID", "Name", "Photo", "Photo_ContentType"])
        self.assertEqual([p["Name"] for p in self.get_json("Shop/ByQty/params")["Params"]], ["Qty"])
        rows = self.get_json("Shop/Items/data")["Rows"]
        self.assertEqual([(r["ID"], r["Name"]) for r in rows], [(1, "Tea"), (2, "Coffee")])
        self.assertEqual(rows[0]["Photo"], "?column=Photo&ID=1")
        status, headers, body = self.get("Shop/Items/data" + rows[0]["Photo"])
        self.assertEqual((status, headers["content-type"], len(body)), (200, "image/png", len(PHOTO)))
        self.assertEqual(body, PHOTO)
        self.assertEqual(self.get_json("Shop/ByQty/data?Qty=3")["Rows"], [{"Code": "a1"}])
        self.assertEqual(self.get_json("Shop/ByQty/data?Qty=4")["Rows"], [])
        self.assertIn({"Code": "a1", "Order Date": 1714521600000, "Qty": 3}, self.get_json("Shop/Orders/data")["Rows"])
        # The encrypted table opens with the password from the definition's list.
        self.assertEqual(self.get_json("Shop/Vault/data")["Rows"], [{"ID": 1, "Secret": "gold"}])

    def test_the_same_rows_through_odbc_on_sqlite(self):
        # The rows that no other test changes.
        isam = [r for r in self.get_json("Shop/Notes/data")["Rows"] if r["ID"] >= 200]
        odbc = [r for r in self.get_json("Mirror/Notes/data")["Rows"] if r["ID"] >= 200]
        self.assertEqual(isam, [{"ID": 200, "Text": "original"}, {"ID": 201, "Text": "also original"}])
        self.assertEqual(odbc, isam)
        self.assertEqual(self.get_json("Mirror/Notes")["Columns"][0]["Name"], "ID")

    def test_a_transaction_is_committed_and_a_failing_one_leaves_every_row(self):
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 7, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 152, "Text": "inserted"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 2, "BeforeRow": {"CVNRowID": 2, "ID": 151, "Text": "to change"},
             "AfterRow": {"CVNRowID": 2, "ID": 151, "Text": "changed"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 3, "BeforeRow": {"CVNRowID": 3, "ID": 150, "Text": "to delete"},
             "AfterRow": None},
            # The parameter "Order Date" reaches Order_Date.
            {"DataSet": "Orders", "RowSet": 8, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 4, "Code": "b2", "Order Date": 1738540800000, "Qty": 6}},
        ])
        self.assertEqual(status, 200, body)
        self.assertEqual(self.notes(150, 200), [(151, "changed"), (152, "inserted")])
        self.assertIn({"Code": "b2", "Order Date": 1738540800000, "Qty": 6}, self.get_json("Shop/Orders/data")["Rows"])
        # The generated Update finds the row through the case-insensitive key clause UPPER(...) = UPPER(:Old_Code).
        status, body = self.commit([
            {"DataSet": "Orders", "RowSet": 9, "Operation": 2,
             "BeforeRow": {"CVNRowID": 1, "Code": "B2", "Order Date": 1738540800000, "Qty": 6},
             "AfterRow": {"CVNRowID": 1, "Code": "b2", "Order Date": 1738540800000, "Qty": 7}},
        ])
        self.assertEqual(status, 200, body)
        self.assertIn({"Code": "b2", "Order Date": 1738540800000, "Qty": 7}, self.get_json("Shop/Orders/data")["Rows"])
        # So does the generated Delete.
        status, body = self.commit([
            {"DataSet": "Orders", "RowSet": 10, "Operation": 3,
             "BeforeRow": {"CVNRowID": 1, "Code": "B2", "Order Date": 1738540800000, "Qty": 7}, "AfterRow": None},
        ])
        self.assertEqual(status, 200, body)
        self.assertNotIn("b2", [r["Code"] for r in self.get_json("Shop/Orders/data")["Rows"]])
        before = self.notes(200, 300)
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 1, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 202, "Text": "new"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 2, "BeforeRow": {"CVNRowID": 2, "ID": 200, "Text": "original"},
             "AfterRow": {"CVNRowID": 2, "ID": 200, "Text": "changed"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 3, "BeforeRow": {"CVNRowID": 3, "ID": 999, "Text": "none"},
             "AfterRow": None},
        ])
        self.assertEqual(status, 500)
        self.assertIn("No rows affected by the Delete command execution for the Notes dataset", body)
        self.assertIn("Row values:", body)
        self.assertEqual(self.notes(200, 300), before)

    def test_computed_columns_come_with_every_row_of_a_live_result(self):
        self.assertEqual(self.get_json("Shop/Computed/data")["Rows"], [])
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 11, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 120, "Text": "first"}},
            {"DataSet": "Notes", "RowSet": 11, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 2, "ID": 121, "Text": "second"}},
        ])
        self.assertEqual(status, 200, body)
        self.assertEqual(self.get_json("Shop/Computed/data")["Rows"],
                         [{"ID": 120, "Tenfold": 1200, "Loud": "FIRST"}, {"ID": 121, "Tenfold": 1210, "Loud": "SECOND"}])
        # The prepared result, run again after another command changed a row, computes from the new values.
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 12, "Operation": 2, "BeforeRow": {"CVNRowID": 1, "ID": 121, "Text": "second"},
             "AfterRow": {"CVNRowID": 1, "ID": 121, "Text": "changed"}},
        ])
        self.assertEqual(status, 200, body)
        self.assertEqual(self.get_json("Shop/Computed/data")["Rows"],
                         [{"ID": 120, "Tenfold": 1200, "Loud": "FIRST"}, {"ID": 121, "Tenfold": 1210, "Loud": "CHANGED"}])

    def test_command_messages_and_a_wrong_table_password(self):
        status, _, body = self.get("Shop/Blank/data")
        self.assertEqual((status, body), (500, b"The SQL is missing in the Select command for the Blank dataset"))
        self.call("adddatabase", {"Name": "Locked", "Description": "", "EngineType": 1,
                                  "Properties": {"DatabaseName": self.isam, "TablePasswords": "wrong"}})
        self.call("adddataset", {"Database": "Locked", "Name": "Vault", "Description": "", "LocalizeDateTimes": False})
        self.call("adddatasetcommand", {"Database": "Locked", "DataSet": "Vault", "Name": "Select", "Description": "",
                                        "SQL": 'SELECT * FROM "Vault"', "Logged": False})
        status, _, body = self.get("Locked/Vault/data")
        self.assertEqual(status, 500)
        self.assertIn(b"10498", body)
        # Table names written as paths stay inside the database's own directory.
        for name, table in (("Escape", self.other + "/Hidden"), ("Climb", "../other/Hidden")):
            self.call("adddataset", {"Database": "Shop", "Name": name, "Description": "", "LocalizeDateTimes": False})
            self.call("adddatasetcommand", {"Database": "Shop", "DataSet": name, "Name": "Select", "Description": "",
                                            "SQL": 'SELECT * FROM "%s"' % table, "Logged": False})
            status, _, body = self.get("Shop/%s/data" % name)
            self.assertEqual(status, 500, body)
            self.assertNotIn(b"Rows", body)
        self.assertEqual(self.call("testdatabase", {"Name": "Probe", "Description": "", "EngineType": 1,
                                                    "Properties": {"DatabaseName": self.isam}}),
                         {"Result": True, "Message": ""})


class ISAMWorkloadTests(WorkloadCase, unittest.TestCase):
    """A join of millions of rows and statements of a huge text on an ISAM database: the rows go out as they are
    found, a client that leaves stops the query, a huge statement fails with bounded memory, a static page is served
    all the while, and the server stops within 10 seconds after each. A server of its own for each test; memory is
    its peak resident size (VmHWM, reset first) over its resident size before the step."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-isam-load-e2e.")
        cls.isam = os.path.join(cls.dir, "isam")
        os.mkdir(cls.isam)
        script = os.path.join(cls.dir, "make.sql")
        with open(script, "w", encoding="utf-8") as f:
            # 3,000 rows from the ten digits.
            f.write('CREATE TABLE "D" ("ID" INTEGER);\n')
            f.writelines('INSERT INTO "D" VALUES (%d);\n' % i for i in range(10))
            f.write('CREATE TABLE "N" ("ID" INTEGER, "T" VARCHAR(12));\n'
                    'INSERT INTO "N" ("ID", "T") SELECT a."ID" * 1000 + b."ID" * 100 + c."ID" * 10 + d."ID", \'row\' '
                    'FROM "D" a, "D" b, "D" c, "D" d WHERE a."ID" < 3;\n')
        made = subprocess.run([OSPSQL, "--database", cls.isam, script], capture_output=True, text=True, timeout=300)
        assert made.returncode == 0, made.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.start_server(self.dir)
        self.call("adddatabase", {"Name": "Big", "Description": "", "EngineType": 1,
                                  "Properties": {"DatabaseName": self.isam}})

    def test_a_large_join_streams_its_rows_and_stops_when_its_client_leaves(self):
        # 9 million rows, about 200 MB of JSON.
        self.dataset("Join", 'SELECT a."ID", b."T" FROM "N" a, "N" b')
        client = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        client.sendall(b"GET /databases/Big/Join/data HTTP/1.1\r\nHost: e2e\r\nCookie: CVNSessionID=%s\r\n\r\n"
                       % self.cookie.encode())
        received = 0
        before = None
        while received < 8 * 1024 * 1024:
            chunk = client.recv(1 << 20)
            self.assertTrue(chunk)
            received += len(chunk)
            if received < (1 << 20):
                self.assertServes()
            elif before is None and received >= 2 * 1024 * 1024:
                before = self.reset_peak()
        self.assertServes()
        # Rows found are rows written out: 6 MB of rows later the server holds no more than before.
        self.assertLess(self.status("VmHWM") - before, 100)
        # The client leaves in the middle: the query stops, and the server goes idle.
        client.close()
        deadline = time.monotonic() + 60
        while True:
            spent = self.cpu_seconds()
            time.sleep(0.5)
            if self.cpu_seconds() - spent < 0.1:
                break
            self.assertLess(time.monotonic(), deadline, "the query runs on")
        self.assertServes()
        self.assertStopsWithin(10)

    def test_a_huge_statement_fails_with_bounded_memory(self):
        self.assertHugeStatementsFail("N", {"Sum": b"Too many expression nodes", "List": b"Too many items in a list"})


if __name__ == "__main__":
    unittest.main()
