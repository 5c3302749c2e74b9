#!/usr/bin/env python3
"""End-to-end tests of the databases resource and of the database administration operations of the running cvnsrvr,
on two real back-ends through their ODBC drivers: SQLite (a file, no server) and PostgreSQL (a server started for
these tests on a Unix socket in a temporary folder, its connection user logging in with a password). A database is
defined through the administration interface, its datasets and standard commands are generated from the tables, and
a browser's requests read columns, parameters, rows and BLOBs and commit client transactions. Secrets never appear in
an answer, an event-log line, the request log or the server's output."""

import glob
import json
import os
import shutil
import sqlite3
import tempfile
import time
import unittest
import urllib.parse

from cvnserver import CvnServer, RecordedServer
from pgserver import PostgresServer, PostgresUnavailable

PASSWORD = "e2e-admin-secret"
DB_SECRET = "e2e-db-pw-4711"        # the connection user's password (PostgreSQL checks it)
PROPERTY_SECRET = "e2e-prop-pw-0815"  # a further secret property of the definition
SQLITE_DRIVER = (glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") or
                 ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"])[0]

PHOTO = bytes((i * 7 + i // 256) & 0xFF for i in range(70000))
DOC_KEY = "a&b=c d#e/%?"
MANY_ROWS = 2500  # rows of about 90 characters of JSON each: well past the size from which answers are chunked
DOC_BODY = b"%PDF-1.4\x00\r\n\x1a\xff\x00<html>not a page</html>"

ALL_COMMANDS = {"SelectCommand": True, "InsertCommand": True, "UpdateCommand": True, "ConditionalUpdate": False,
                "DeleteCommand": True, "BlobSelectCommands": True, "BlobUpdateCommands": True}


def leak_check_environment():
    """The server's environment: under the leak checker of a sanitizer build, the PostgreSQL driver's own leak (it
    keeps what it allocates to describe the parameters of a statement that never runs, as a BLOB URL's key
    parameters are described) is not reported."""
    environment = dict(os.environ)
    suppressions = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "odbc-leaks.supp")
    environment["LSAN_OPTIONS"] = ":".join(filter(None, (environment.get("LSAN_OPTIONS"), suppressions)))
    return environment


class SQLiteBackEnd:
    name = "SQLite"
    blob_type = "blob"

    def __init__(self, folder):
        self.file = os.path.join(folder, "shop.db")

    def connection_string(self):
        # The SQLite driver has no login; the password pair is there to be kept secret all the same.
        return "DRIVER=%s;Database=%s;PWD=%s" % (SQLITE_DRIVER, self.file, DB_SECRET)

    def execute(self, statements, blobs=()):
        """Runs the statements; blobs: (sql, parameters) pairs for binary values."""
        with sqlite3.connect(self.file) as connection:
            connection.executescript(";\n".join(statements))
            for sql, parameters in blobs:
                connection.execute(sql.replace("%s", "?"), parameters)
        connection.close()

    def stop(self):
        pass


class PostgreSQLBackEnd:
    name = "PostgreSQL"
    blob_type = "bytea"

    def __init__(self, folder):
        # The connection user "app" must give its password; the tests' own superuser is trusted.
        self.server = PostgresServer(hba=["local all app scram-sha-256", "local all all trust"])
        self.server.psql("CREATE ROLE app LOGIN PASSWORD '%s'" % DB_SECRET)

    def connection_string(self):
        return self.server.connection_string("app", DB_SECRET)

    def execute(self, statements, blobs=()):
        sql = ";\n".join(statements)
        for statement, parameters in blobs:
            values = tuple("decode('%s', 'hex')" % p.hex() if isinstance(p, bytes)
                           else "'%s'" % str(p).replace("'", "''") for p in parameters)
            sql += ";\n" + statement % values
        self.server.psql(sql + ";\nGRANT ALL ON ALL TABLES IN SCHEMA public TO app")

    def stop(self):
        self.server.stop()


class DatabaseResourceTests(RecordedServer):
    """The tests, run against the back-end of the subclass. One server and one back-end for the class."""

    BACKEND = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cvnsrvr-db-e2e.")
        cls.server = None
        try:
            cls.backend = cls.BACKEND(cls.dir)
        except PostgresUnavailable as e:
            shutil.rmtree(cls.dir, ignore_errors=True)
            if os.environ.get("CI"):
                raise  # the dependencies are installed there: a missing server is a failure
            raise unittest.SkipTest(str(e))
        try:
            cls.set_up()
        except BaseException:
            # tearDownClass does not run after a failed setUpClass.
            if cls.server is not None:
                cls.server.kill()
            cls.backend.stop()
            shutil.rmtree(cls.dir, ignore_errors=True)
            raise

    @classmethod
    def set_up(cls):
        blob = cls.backend.blob_type
        cls.backend.execute([
            'CREATE TABLE "Items" ("ID" integer PRIMARY KEY, "Name" varchar(40) NOT NULL, "Price" numeric(10,2), '
            '"Photo" %s, "Photo_ContentType" varchar(60))' % blob,
            'CREATE TABLE "Docs" ("Code" varchar(40) PRIMARY KEY, "Body" %s, "Body_ContentType" varchar(60))' % blob,
            'CREATE TABLE "Notes" ("ID" integer PRIMARY KEY, "Text" varchar(80) NOT NULL)',
            'CREATE TABLE "Many" ("ID" integer PRIMARY KEY, "Text" varchar(80) NOT NULL)',
            "INSERT INTO \"Many\" (\"ID\", \"Text\") WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < %d) SELECT i, 'Row ' || i || ' of an answer long enough to go out in chunks' FROM n" % MANY_ROWS,
            "INSERT INTO \"Items\" (\"ID\", \"Name\", \"Price\") VALUES (2, 'Coffee', 3.75), (3, 'Cocoa', NULL)",
            "INSERT INTO \"Notes\" VALUES (150, 'to delete'), (151, 'to change'), (200, 'original'), "
            "(201, 'also original')",
        ], blobs=[
            ('INSERT INTO "Items" VALUES (1, %s, 2.5, %s, %s)', ("Tea", PHOTO, "image/png")),
            ('INSERT INTO "Docs" VALUES (%s, %s, %s)', (DOC_KEY, DOC_BODY, "application/pdf")),
        ])
        cls.answers = []
        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "Logging": 1, "Request Logging": 1,
            "IP Address": "127.0.0.1", "Default Administrator Password": PASSWORD,
        }, env=leak_check_environment())
        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.call("adddatabase", {"Name": "Shop", "Description": "The shop", "EngineType": 2,
                                 "Properties": {"ConnectionString": cls.backend.connection_string(),
                                                "Password": PROPERTY_SECRET}})
        for table in ("Items", "Docs", "Notes"):
            cls.call("adddataset", {"Database": "Shop", "Name": table, "Description": table + " table",
                                    "LocalizeDateTimes": False})
            cls.call("generatedatasetcommands", dict({"Database": "Shop", "Name": table, "BaseTableName": table},
                                                     **ALL_COMMANDS))
        # Rows in key order (a server returns them in any order otherwise); inserts into Notes are logged; the
        # generated BLOB selects read the BLOB alone, these also read its content type.
        commands = cls.commands("Shop")
        for dataset, command, sql, logged in (
                ("Items", "Select", 'SELECT * FROM "Items" ORDER BY "ID"', False),
                ("Items", "SelectPhoto", 'SELECT "Photo", "Photo_ContentType" FROM "Items" WHERE "ID" = :ID', False),
                ("Docs", "SelectBody", 'SELECT "Body", "Body_ContentType" FROM "Docs" WHERE "Code" = :Code', False),
                ("Notes", "Select", 'SELECT * FROM "Notes" ORDER BY "ID"', False),
                ("Notes", "Insert", commands["Notes"]["Insert"]["SQL"], True)):
            cls.call("updatedatasetcommand", {"Database": "Shop", "DataSet": dataset, "Name": command,
                                              "Description": "", "SQL": sql, "Logged": logged})
        cls.call("adddataset", {"Database": "Shop", "Name": "Many", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Shop", "DataSet": "Many", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT * FROM "Many" ORDER BY "ID"', "Logged": False})
        cls.call("adddataset", {"Database": "Shop", "Name": "ByName", "Description": "", "LocalizeDateTimes": False})
        cls.call("adddatasetcommand", {"Database": "Shop", "DataSet": "ByName", "Name": "Select", "Description": "",
                                       "SQL": 'SELECT "ID", "Name" FROM "Items" WHERE "Name" = :Name', "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            # No secret in any answer, any log line or the server's output.
            texts = cls.stop_and_check_secrets((DB_SECRET, PROPERTY_SECRET, PASSWORD))
            assert len(texts) > 10
        finally:
            cls.backend.stop()
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- Helpers ---------------------------------------------------------------------------------------------------

    @classmethod
    def commands(cls, database):
        """{dataset: {command: command object}} of the database, from getdatabases."""
        for entry in cls.call("getdatabases", http="GET")["Databases"]:
            if entry["Name"] == database:
                return {d["Name"]: {c["Name"]: c for c in d["Commands"]} for d in entry["DataSets"]}
        raise KeyError(database)

    def get_json(self, path, cookie=None):
        status, headers, body = self.get(path, cookie)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertIn("CVNSessionID=", headers["set-cookie"])
        return json.loads(body)

    def commit(self, operations):
        status, _, _, body = self.request("POST", "/databases/Shop", json.dumps({"Operations": operations}),
                                          cookie=self.cookie)
        return status, body

    def notes(self, low, high):
        return [(row["ID"], row["Text"]) for row in self.get_json("Shop/Notes/data")["Rows"] if low <= row["ID"] < high]

    def events(self):
        entries = []
        for name in sorted(glob.glob(os.path.join(self.dir, "logs", "System", "*.elog"))):
            with open(name, encoding="utf-8") as f:
                # A line that the log thread is still writing has no line break yet.
                entries += [json.loads(line) for line in f.read().split("\n")[:-1] if line.strip()]
        return entries

    def wait_event(self, predicate):
        """The first event-log entry that matches, waiting for the log thread to write it."""
        deadline = time.monotonic() + 90  # a loaded machine may write late
        while True:
            for entry in self.events():
                if predicate(entry):
                    return entry
            if time.monotonic() > deadline:
                self.fail("no such event-log entry in %r" % self.events()[-10:])
            time.sleep(0.1)

    # ---- Administration --------------------------------------------------------------------------------------------

    def test_definitions_show_masked_secrets_and_an_update_with_the_masks_keeps_them(self):
        shop = [d for d in self.call("getdatabases", http="GET")["Databases"] if d["Name"] == "Shop"][0]
        properties = shop["Properties"]
        self.assertEqual(properties["Password"], "********")
        self.assertTrue(properties["ConnectionString"].endswith("=********"), properties)
        self.assertEqual([d["Name"] for d in shop["DataSets"]], ["ByName", "Docs", "Items", "Many", "Notes"])
        self.assertEqual(sorted(c["Name"] for c in shop["DataSets"][1]["Commands"]),
                         ["Delete", "Insert", "Select", "SelectBody", "SelectBody_ContentType", "Update",
                          "UpdateBody", "UpdateBody_ContentType"])
        # The client sends back what it was shown: the stored secrets stay (PostgreSQL checks the password).
        self.call("updatedatabase", {"Name": "Shop", "Description": "The shop, updated", "EngineType": 2,
                                     "Properties": properties})
        self.assertEqual(self.get_json("Shop/Items/data")["Rows"][0]["Name"], "Tea")
        entry = self.wait_event(lambda e: e["ID"] == "UpdateDatabase")
        self.assertEqual(entry["Category"], "Info")
        self.assertEqual(json.loads(entry["Details"]["Properties"]), properties)
        self.assertEqual(entry["Details"]["EngineType"], 2)

    def test_connection_test_and_tables(self):
        self.assertEqual(self.call("testdatabase", {"Name": "Probe", "Description": "", "EngineType": 2,
                                                    "Properties": {"ConnectionString": self.backend.connection_string()}}),
                         {"Result": True, "Message": ""})
        # A refused connection is an answer, not a failure of the operation: no event.
        answer = self.call("testdatabase", {"Name": "Broken", "Description": "", "EngineType": 2,
                                            "Properties": {"ConnectionString": "DRIVER=/nonexistent/driver.so"}})
        self.assertFalse(answer["Result"])
        self.assertNotEqual(answer["Message"], "")
        tables = self.call("getdatabasetables", {"Name": "Shop"}, http="GET")["Tables"]
        self.assertTrue({"Items", "Docs", "Notes"} <= set(tables), tables)
        # An Info entry after the calls above: once it is written, so is anything they wrote.
        self.call("getdatabaseprivileges", {"Name": "Shop"}, http="GET")
        self.wait_event(lambda e: e["ID"] == "GetDatabasePrivileges" and e["Details"]["Name"] == "Shop")
        self.assertFalse([e for e in self.events() if e["ID"] == "TestDatabase" or
                          (e["ID"] == "GetDatabaseTables" and e["Category"] != "Error")])

    def test_dataset_and_command_operations_and_their_event_details(self):
        call = self.call
        dataset = {"Database": "Shop", "DataSet": "Tmp"}
        call("adddataset", {"Database": "Shop", "Name": "Tmp", "Description": "temp", "LocalizeDateTimes": True})
        call("updatedataset", {"Database": "Shop", "Name": "Tmp", "Description": "temp 2", "LocalizeDateTimes": False})
        call("adddatasetcommand", dict(dataset, Name="Select", Description="all",
                                       SQL='SELECT "ID", "Text" FROM "Notes"', Logged=True))
        call("updatedatasetcommand", dict(dataset, Name="Select", Description="one",
                                          SQL='SELECT "ID" FROM "Notes" WHERE "ID" = 200', Logged=False))
        self.assertEqual(self.get_json("Shop/Tmp/data")["Rows"], [{"ID": 200}])
        call("renamedatasetcommand", dict(dataset, Name="Select", NewName="Other"))
        self.assertEqual(self.get("Shop/Tmp/data")[2], b"The dataset command Select does not exist")
        call("renamedatasetcommand", dict(dataset, Name="Other", NewName="Select"))
        # A command guarded by a privilege that the session lacks looks absent to it.
        call("addprivilege", {"Name": "TmpReaders", "Description": ""})
        call("setdatasetcommandprivileges", dict(dataset, Name="Select", Privilege="TmpReaders"))
        self.assertEqual(call("getdatasetcommandprivileges", dict(dataset, Name="Select"), http="GET"),
                         {"Privilege": "TmpReaders"})
        self.assertEqual(self.get("Shop/Tmp/data")[2], b"The dataset command Select does not exist")
        call("setdatasetcommandprivileges", dict(dataset, Name="Select", Privilege=""))
        self.assertEqual(self.get_json("Shop/Tmp/data")["Rows"], [{"ID": 200}])
        call("renamedataset", {"Database": "Shop", "Name": "Tmp", "NewName": "Tmp2"})
        self.assertEqual(self.get_json("Shop?name=Tmp*"), {"DataSets": ["Tmp2"]})
        call("removedatasetcommand", {"Database": "Shop", "DataSet": "Tmp2", "Name": "Select"})
        self.assertEqual(self.get("Shop/Tmp2/data")[2], b"The dataset command Select does not exist")
        call("removedataset", {"Database": "Shop", "Name": "Tmp2"})
        self.assertEqual(self.get_json("Shop?name=Tmp*"), {"DataSets": []})

        # Refused before the registry: a body without every one of the seven choices, an engine number out of range.
        generate = dict({"Database": "Shop", "Name": "Refused", "BaseTableName": "Notes"}, **ALL_COMMANDS)
        del generate["BlobUpdateCommands"]
        call("generatedatasetcommands", generate, status=500)
        self.assertEqual(call("adddatabase", {"Name": "Refused", "Description": "", "EngineType": 2 ** 32 + 2,
                                              "Properties": {}}, status=500), "Invalid engine type 4294967298")
        self.assertNotIn("Refused", [d["Name"] for d in call("getdatabases", http="GET")["Databases"]])

        # The body's "Database" and "DataSet" are the details "DatabaseName" and "DataSetName".
        user = {"SessionUser": "Administrator"}
        for event_id, details in (
                ("AddDataset", dict(DatabaseName="Shop", Name="Tmp", Description="temp", LocalizeDateTimes=True)),
                ("AddDatasetCommand", dict(DatabaseName="Shop", DataSetName="Tmp", Name="Select", Description="all",
                                           SQL='SELECT "ID", "Text" FROM "Notes"', Logged=True)),
                ("RenameDatasetCommand", dict(DatabaseName="Shop", DataSetName="Tmp", Name="Select", NewName="Other")),
                ("SetDatasetCommandPrivileges", dict(DatabaseName="Shop", DataSetName="Tmp", Name="Select",
                                                     Privilege="TmpReaders")),
                ("GenerateDatasetCommands", dict(DatabaseName="Shop", Name="Items", BaseTableName="Items"))):
            with self.subTest(event=event_id):
                entry = self.wait_event(lambda e: e["ID"] == event_id and e["Details"] == dict(details, **user))
                self.assertEqual(entry["Category"], "Info")
        # The refused body recorded nothing; the refused engine number is an Error entry.
        self.assertFalse([e for e in self.events() if e["Details"].get("Name") == "Refused" and
                          e["ID"] == "GenerateDatasetCommands"])
        entry = self.wait_event(lambda e: e["ID"] == "AddDatabase" and e["Details"]["Name"] == "Refused")
        self.assertEqual((entry["Category"], entry["Details"]["Error"]), ("Error", "Invalid engine type 4294967298"))

    # ---- Reading -----------------------------------------------------------------------------------------------------

    def test_dataset_names_columns_and_parameters(self):
        self.assertEqual(self.get_json("Shop"), {"DataSets": ["ByName", "Docs", "Items", "Many", "Notes"]})
        self.assertEqual(self.get_json("Shop?name="), {"DataSets": ["ByName", "Docs", "Items", "Many", "Notes"]})
        self.assertEqual(self.get_json("Shop?name=" + urllib.parse.quote("i*")), {"DataSets": ["Items"]})
        columns = self.get_json("Shop/Items")["Columns"]
        self.assertEqual([(c["Name"], c["Type"], c["Length"]) for c in columns], [
            ("ID", 3, None), ("Name", 1, 40), ("Price", 4, None), ("Photo", 8, None), ("Photo_ContentType", 1, 60)])
        params = self.get_json("Shop/ByName/PARAMS")["Params"]
        self.assertEqual([p["Name"] for p in params], ["Name"])
        self.assertEqual(self.get_json("Shop/Items/params"), {"Params": []})

    def test_rows_with_blob_urls_and_blobs_byte_exact(self):
        rows = self.get_json("Shop/Items/data")["Rows"]
        self.assertEqual(rows[:3], [
            {"ID": 1, "Name": "Tea", "Price": 2.5, "Photo": "?column=Photo&ID=1", "Photo_ContentType": "image/png"},
            {"ID": 2, "Name": "Coffee", "Price": 3.75, "Photo": None, "Photo_ContentType": None},
            {"ID": 3, "Name": "Cocoa", "Price": None, "Photo": None, "Photo_ContentType": None},
        ])
        status, headers, body = self.get("Shop/Items/data" + rows[0]["Photo"])
        self.assertEqual((status, headers["content-type"], len(body)), (200, "image/png", len(PHOTO)))
        self.assertEqual(body, PHOTO)
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertIn("CVNSessionID=", headers["set-cookie"])
        # A key value with URL delimiters keeps to its own parameter.
        docs = self.get_json("Shop/Docs/data")["Rows"]
        self.assertEqual(docs, [{"Code": DOC_KEY, "Body": "?column=Body&Code=" + urllib.parse.quote(DOC_KEY, safe=""),
                                 "Body_ContentType": "application/pdf"}])
        status, headers, body = self.get("Shop/Docs/data" + docs[0]["Body"])
        self.assertEqual((status, headers["content-type"], body), (200, "application/pdf", DOC_BODY))
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        # A null BLOB is null in its row, and its URL, asked for all the same, answers an empty body.
        status, headers, body = self.get("Shop/Items/data?column=Photo&ID=2")
        self.assertEqual((status, headers["content-type"], body), (200, "application/octet-stream", b""))

    def test_a_long_answer_goes_out_in_chunks_and_a_short_one_whole(self):
        status, _, headers, body = self.request("GET", "/databases/Shop/Many/data", cookie=self.cookie)
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(headers.get("transfer-encoding"), "chunked")
        self.assertNotIn("content-length", headers)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        self.assertIn("CVNSessionID=", headers["set-cookie"])
        rows = json.loads(body)["Rows"]
        self.assertEqual([row["ID"] for row in rows], list(range(1, MANY_ROWS + 1)))
        self.assertEqual(rows[-1]["Text"], "Row %d of an answer long enough to go out in chunks" % MANY_ROWS)
        status, headers, body = self.get("Shop/Items/data")
        self.assertEqual((status, headers.get("content-length")), (200, str(len(body))))
        self.assertNotIn("transfer-encoding", headers)

    def test_query_values_are_bound_as_parameters(self):
        self.assertEqual(self.get_json("Shop/ByName/data?Name=Tea")["Rows"], [{"ID": 1, "Name": "Tea"}])
        for value in ("x' OR '1'='1", "Tea' --", "'; DROP TABLE \"Items\"; --"):
            with self.subTest(value=value):
                query = urllib.parse.urlencode({"Name": value})
                self.assertEqual(self.get_json("Shop/ByName/data?" + query)["Rows"], [])
        self.assertEqual(len(self.get_json("Shop/Items/data")["Rows"]), 3)

    # ---- Transactions ----------------------------------------------------------------------------------------------

    def test_a_transaction_is_committed(self):
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 7, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 152, "Text": "inserted \u00e9\u2713"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 2, "BeforeRow": {"CVNRowID": 2, "ID": 151, "Text": "to change"},
             "AfterRow": {"CVNRowID": 2, "ID": 151, "Text": "changed"}},
            {"DataSet": "Notes", "RowSet": 7, "Operation": 3, "BeforeRow": {"CVNRowID": 3, "ID": 150, "Text": "to delete"},
             "AfterRow": None},
        ])
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body), {"Rows": [{"RowSet": 7, "CVNRowID": 1, "Row": {}},
                                                     {"RowSet": 7, "CVNRowID": 2, "Row": {}}]})
        self.assertEqual(self.notes(150, 200), [(151, "changed"), (152, "inserted \u00e9\u2713")])

    def test_a_failing_transaction_leaves_every_row_and_writes_an_error_event(self):
        before = self.notes(200, 300)
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 1, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 1, "ID": 202, "Text": "new"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 2, "BeforeRow": {"CVNRowID": 2, "ID": 200, "Text": "original"},
             "AfterRow": {"CVNRowID": 2, "ID": 200, "Text": "changed"}},
            # The third fails in the database: the column may not be null.
            {"DataSet": "Notes", "RowSet": 1, "Operation": 1, "BeforeRow": None,
             "AfterRow": {"CVNRowID": 3, "ID": 203, "Text": None}},
        ])
        self.assertEqual(status, 500)
        self.assertIn("Row values:", body.decode())
        self.assertEqual(self.notes(200, 300), before)
        self.assertEqual(before, [(200, "original"), (201, "also original")])
        entry = self.wait_event(lambda e: e["ID"] == "CommitDatabaseTransaction" and
                                "Row values:" in e["Details"]["Error"])
        self.assertEqual(entry["Category"], "Error")
        self.assertEqual(set(entry["Details"]), {"DatabaseName", "Error", "SessionUser"})
        self.assertEqual((entry["Details"]["DatabaseName"], entry["Details"]["SessionUser"]), ("Shop", "Administrator"))
        self.assertEqual(entry["Details"]["Error"], body.decode())
        # The logged insert wrote its own entry during the transaction, which did not mix into the error entry.
        logged = self.wait_event(lambda e: e["ID"] == "ExecuteDataSetCommand")
        self.assertEqual(logged["Details"], {"DatabaseName": "Shop", "DataSetName": "Notes", "Name": "Insert",
                                             "SessionUser": "Administrator"})

    def test_a_malformed_transaction_changes_nothing(self):
        before = self.notes(200, 300)
        status, body = self.commit([
            {"DataSet": "Notes", "RowSet": 1, "Operation": 2, "BeforeRow": {"ID": 201}, "AfterRow": {"ID": 201, "Text": "x"}},
            {"DataSet": "Notes", "RowSet": 1, "Operation": 9, "BeforeRow": None, "AfterRow": None},
        ])
        self.assertEqual((status, body),
                         (500, b"Invalid or unknown operation type 9 specified in the transaction operations"))
        self.assertEqual(self.notes(200, 300), before)

    # ---- URL shapes, sessions and privileges -----------------------------------------------------------------------

    def test_url_shapes(self):
        cases = [
            # (method, path, status, reason, Allow)
            ("GET", "/databases", 400, "Required resource database not specified", None),
            ("GET", "/databases/", 400, "Required resource database not specified", None),
            ("POST", "/databases", 400, "Required resource database not specified", None),
            ("DELETE", "/databases/Shop", 405, "Method not allowed for this resource", "GET,POST"),
            ("PUT", "/databases/Shop/Items", 405, "Method not allowed for this resource", "GET,POST"),
            ("GET", "/databases/Shop/Items/other", 404, "Resource not found", None),
            ("POST", "/databases/Shop/Items", 404, "Resource not found", None),
            ("POST", "/databases/Shop/Items/data", 404, "Resource not found", None),
            ("GET", "/databases/Missing", 500, "Internal error", None),
        ]
        for method, path, status, reason, allow in cases:
            with self.subTest(method=method, path=path):
                code, message, headers, _ = self.request(method, path, b"" if method in ("POST", "PUT") else None,
                                                         cookie=self.cookie)
                self.assertEqual((code, message), (status, reason))
                self.assertEqual(headers.get("allow"), allow)
        # Components after the third are ignored.
        self.assertEqual(self.get_json("Shop/Items/data/more/parts")["Rows"][0]["ID"], 1)
        for path, message in (("Missing", "The database Missing does not exist"),
                              ("Shop/Missing/data", "The dataset Missing does not exist")):
            with self.subTest(path=path):
                status, _, body = self.get(path)
                self.assertEqual((status, body.decode()), (500, message))
        # Every shape needs an authenticated session.
        for method, path in (("GET", "/databases/Shop"), ("GET", "/databases/Shop/Items/data"),
                             ("POST", "/databases/Shop"), ("GET", "/databases/Shop/Items/other")):
            with self.subTest(method=method, path=path, session=None):
                code, reason, _, _ = self.request(method, path, b"" if method == "POST" else None)
                self.assertEqual((code, reason), (403, "Access denied, connection not authenticated"))

    def test_a_database_guarded_by_a_privilege_looks_absent_without_it(self):
        self.call("addprivilege", {"Name": "ShopReaders", "Description": "May read the guarded shop"})
        self.call("adddatabase", {"Name": "Guarded", "Description": "", "EngineType": 2,
                                  "Properties": {"ConnectionString": self.backend.connection_string()}})
        self.call("adddataset", {"Database": "Guarded", "Name": "Items", "Description": "", "LocalizeDateTimes": False})
        self.call("generatedatasetcommands", dict({"Database": "Guarded", "Name": "Items", "BaseTableName": "Items"},
                                                  **ALL_COMMANDS))
        self.call("setdatabaseprivileges", {"Name": "Guarded", "Privilege": "ShopReaders"})
        self.assertEqual(self.call("getdatabaseprivileges", {"Name": "Guarded"}, http="GET"),
                         {"Privilege": "ShopReaders"})
        self.call("grantroleprivileges", {"Name": "Administrators", "Privileges": ["ShopReaders"]})
        anonymous = self.login_as("Anonymous", "")
        administrator = self.login_as("Administrator", PASSWORD)
        self.assertEqual(self.get_json("Guarded", administrator), {"DataSets": ["Items"]})
        for path in ("Guarded", "Guarded/Items", "Guarded/Items/data", "Guarded/Items/data?column=Photo&ID=1"):
            with self.subTest(path=path):
                status, _, body = self.get(path, anonymous)
                self.assertEqual((status, body), (500, b"The database Guarded does not exist"))
        status, _, _, body = self.request("POST", "/databases/Guarded", '{"Operations": []}', cookie=anonymous)
        self.assertEqual((status, body), (500, b"The database Guarded does not exist"))
        entry = self.wait_event(lambda e: e["ID"] == "GetDataSets" and e["Details"].get("SessionUser") == "Anonymous")
        self.assertEqual(entry["Category"], "Error")
        self.assertEqual(entry["Details"], {"DatabaseName": "Guarded", "Name": "*", "SessionUser": "Anonymous",
                                            "Error": "The database Guarded does not exist"})
        rows = self.wait_event(lambda e: e["ID"] == "GetDataSetRowColumn" and
                               e["Details"]["SessionUser"] == "Anonymous")
        self.assertEqual(rows["Details"], {"DatabaseName": "Guarded", "DataSetName": "Items", "Name": "Photo",
                                           "SessionUser": "Anonymous", "Error": "The database Guarded does not exist"})
        # Renaming keeps the guard; removing ends it for everyone.
        self.call("renamedatabase", {"Name": "Guarded", "NewName": "Guarded2"})
        self.assertEqual(self.get("Guarded2", anonymous)[0], 500)
        self.assertEqual(self.get_json("Guarded2", administrator), {"DataSets": ["Items"]})
        self.call("removedatabase", {"Name": "Guarded2"})
        self.assertEqual(self.get("Guarded2", administrator)[2], b"The database Guarded2 does not exist")


class SQLiteTest(DatabaseResourceTests, unittest.TestCase):
    BACKEND = SQLiteBackEnd


class PostgreSQLTest(DatabaseResourceTests, unittest.TestCase):
    BACKEND = PostgreSQLBackEnd


if __name__ == "__main__":
    unittest.main()
