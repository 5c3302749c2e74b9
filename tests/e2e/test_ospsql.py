#!/usr/bin/env python3
"""ospsql, the ISAM engine's SQL driver, end to end in a temporary folder: its command line (--help, refused
options), a script run statement by statement on a database folder (rows as a table, changes with their counts,
engine errors with their code and text, the statements after an error still run, a transaction left open rolled
back), parameters from switches (text, NULL, a file as a BLOB), rows as JSON, table passwords from the environment,
and the same database served by ospsrvr and reached with --server as a user, over an encrypted connection."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from ospraxclient import Server  # noqa: E402
from test_hlvsql_admin import answers as split_answers  # noqa: E402

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
OSPSQL = os.path.join(BUILD_DIR, "ospsql")
BLOB = bytes(range(256)) * 300 + b"\x00end"


def ospsql(*arguments, script=None, env=None):
    """(exit code, [(statement, its output lines)], standard output) of one ospsql process."""
    environment = dict(os.environ)
    environment.update(env or {})
    done = subprocess.run([OSPSQL, *arguments], input=script, text=True, capture_output=True, timeout=120,
                          env=environment)
    return done.returncode, split_answers(done.stdout), done.stdout


class OspsqlTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.database = os.path.join(self.folder.name, "shop")

    def tearDown(self):
        self.folder.cleanup()

    def test_command_line(self):
        done = subprocess.run([OSPSQL, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(done.stdout.startswith("usage: ospsql --database FOLDER"), done.stdout)
        self.assertIn("OSPSQL_PASSWORD", done.stdout)
        for arguments in (["--frobnicate"], [], ["--execute", "SELECT 1"], ["--database"],
                          ["--database", self.database, "--server", "127.0.0.1"],
                          ["--database", self.database, "--user", "web"],
                          ["--database", self.database, "--encrypted"],
                          ["--database", self.database, "--param", "novalue"],
                          ["--database", self.database, "a.sql", "b.sql"]):
            done = subprocess.run([OSPSQL, *arguments], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 2, arguments)
            self.assertEqual(done.stdout, "", arguments)
            self.assertTrue(done.stderr.startswith("usage: ospsql"), arguments)
        done = subprocess.run([OSPSQL, "--database", self.database, os.path.join(self.folder.name, "missing.sql")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("cannot read", done.stderr)

    def test_script_statement_by_statement(self):
        script = """-- the shop's items
CREATE TABLE "Items" ("ID" INTEGER, "Name" VARCHAR(20), "Price" FLOAT, PRIMARY KEY ("ID"));
INSERT INTO "Items" VALUES (1, 'pen; blue', 2.5);  -- a ";" in a text and a comment after the statement
INSERT INTO "Items" VALUES (2, 'ink', 7);
INSERT INTO "Items" VALUES (1, 'twice', 1);
/* a comment between statements */ SELECT "ID", "Name", "Price" FROM "Items" ORDER BY "ID";
SELECT "Nope" FROM "Items";
UPDATE "Items" SET "Price" = "Price" + 1 WHERE "ID" > 1;
DELETE FROM "Items" WHERE "ID" = 99;
START TRANSACTION;
INSERT INTO "Items" VALUES (3, 'pad', 4);
ROLLBACK;
START TRANSACTION;
DELETE FROM "Items"
"""
        code, answers, _ = ospsql("--database", self.database, script=script)
        self.assertEqual(code, 1, answers)  # the two failing statements
        self.assertEqual([text for text, _ in answers], [
            'CREATE TABLE "Items" ("ID" INTEGER, "Name" VARCHAR(20), "Price" FLOAT, PRIMARY KEY ("ID"))',
            'INSERT INTO "Items" VALUES (1, \'pen; blue\', 2.5)',
            'INSERT INTO "Items" VALUES (2, \'ink\', 7)',
            'INSERT INTO "Items" VALUES (1, \'twice\', 1)',
            'SELECT "ID", "Name", "Price" FROM "Items" ORDER BY "ID"',
            'SELECT "Nope" FROM "Items"',
            'UPDATE "Items" SET "Price" = "Price" + 1 WHERE "ID" > 1',
            'DELETE FROM "Items" WHERE "ID" = 99',
            "START TRANSACTION", 'INSERT INTO "Items" VALUES (3, \'pad\', 4)', "ROLLBACK",
            "START TRANSACTION", 'DELETE FROM "Items"'])
        outputs = [lines for _, lines in answers]
        self.assertEqual(outputs[0], [])
        self.assertEqual(outputs[1], ["-- 1 row(s) affected"])
        self.assertEqual(outputs[3], ["ERROR OSPRAX Engine Error # 9729 Duplicate key found in the index 'Primary' "
                                      "of the table 'Items'"])
        self.assertEqual(outputs[4], ["ID\tName\tPrice", "1\tpen; blue\t2.5", "2\tink\t7", "-- 2 row(s)"])
        # The position of a parse error is that in the statement as printed.
        self.assertRegex(outputs[5][0], r'^ERROR OSPRAX Engine Error # 11949 .*"Nope".* at line 1, column 8$')
        self.assertEqual(outputs[6], ["-- 1 row(s) affected"])
        self.assertEqual(outputs[7], ["-- 0 row(s) affected"])
        self.assertEqual(outputs[12], ["-- 2 row(s) affected"])

        # A second process: the rolled back insert and the DELETE left open at the end are gone.
        code, answers, _ = ospsql("--database", self.database, "--execute", 'SELECT "ID" FROM "Items" ORDER BY "ID"')
        self.assertEqual(code, 0, answers)
        self.assertEqual(answers[0][1], ["ID", "1", "2", "-- 2 row(s)"])

    def test_parameters_json_blobs_and_table_passwords(self):
        blob = os.path.join(self.folder.name, "blob.bin")
        with open(blob, "wb") as f:
            f.write(BLOB)
        code, answers, _ = ospsql(
            "--database", self.database,
            "--execute", 'CREATE TABLE "T" ("ID" INTEGER, "Name" VARCHAR(20), "Amount" FLOAT, "Ok" BOOLEAN, '
                         '"Day" DATE, "Data" BLOB, PRIMARY KEY ("ID"))',
            "--execute", 'INSERT INTO "T" VALUES (:ID, :Name, :Amount, :Ok, :Day, :Data)',
            "--execute", 'CREATE TABLE "Vault" ("ID" INTEGER, PRIMARY KEY ("ID"), ENCRYPTED WITH \'vault-pw\')',
            "--param", "ID=7", "--param", "Name=it's", "--param", "Amount=1.25", "--param", "Ok=True",
            "--param", "Day=2024-05-01", "--param", "Data=@" + blob, "--param", "Unused=1")
        self.assertEqual(code, 0, answers)
        code, answers, _ = ospsql("--database", self.database, "--param", "ID=8", "--param", "Name=NULL",
                                  "--execute", 'INSERT INTO "T" ("ID", "Name") VALUES (:ID, :Name)')
        self.assertEqual(code, 0, answers)

        select = 'SELECT * FROM "T" ORDER BY "ID"'
        code, answers, _ = ospsql("--database", self.database, "--execute", select)
        self.assertEqual(code, 0, answers)
        self.assertEqual(answers[0][1], ["ID\tName\tAmount\tOk\tDay\tData",
                                         "7\tit's\t1.25\ttrue\t2024-05-01\t(%d bytes)" % len(BLOB),
                                         "8\tNULL\tNULL\tNULL\tNULL\tNULL", "-- 2 row(s)"])
        code, answers, _ = ospsql("--database", self.database, "--json", "--execute", select)
        self.assertEqual(code, 0, answers)
        self.assertEqual(json.loads(answers[0][1][0]), [
            {"ID": 7, "Name": "it's", "Amount": 1.25, "Ok": True, "Day": "2024-05-01",
             "Data": "(%d bytes)" % len(BLOB)},
            {"ID": 8, "Name": None, "Amount": None, "Ok": None, "Day": None, "Data": None}])
        self.assertEqual(answers[0][1][1], "-- 2 row(s)")

        # An encrypted table opens only with its password from the environment.
        count = 'SELECT COUNT(*) AS "N" FROM "Vault"'
        code, answers, _ = ospsql("--database", self.database, "--execute", count)
        self.assertEqual(code, 1)
        self.assertRegex(answers[0][1][0], r"^ERROR OSPRAX Engine Error # 10498 ")
        code, answers, _ = ospsql("--database", self.database, "--execute", count,
                                  env={"OSPSQL_TABLE_PASSWORDS": "other;vault-pw"})
        self.assertEqual((code, answers[0][1]), (0, ["N", "0", "-- 1 row(s)"]))

    def test_a_database_of_ospsrvr(self):
        code, answers, _ = ospsql("--database", self.database, "--execute",
                                  'CREATE TABLE "Notes" ("ID" INTEGER, "Text" VARCHAR(40), PRIMARY KEY ("ID"))',
                                  "--execute", "INSERT INTO \"Notes\" VALUES (1, 'local')")
        self.assertEqual(code, 0, answers)
        served = os.path.join(self.folder.name, "ospsrvr")
        os.mkdir(served)
        server = Server(served, ["--database", "Shop=" + self.database, "--user", "web:E2E_WEB_PASSWORD",
                                 "--grant", "Shop:web:2047", "--encrypted-only"],
                        {"E2E_WEB_PASSWORD": "web-secret", "OSPSRVR_ENCRYPTION_PASSWORD": "wire-secret",
                         "OSPSRVR_ADMIN_PASSWORD": "admin-secret"})
        try:
            remote = ["--server", "127.0.0.1:%d" % server.port, "--user", "web", "--database", "Shop"]
            secrets = {"OSPSQL_PASSWORD": "web-secret", "OSPSQL_ENCRYPTION_PASSWORD": "wire-secret"}
            code, answers, _ = ospsql(*remote, "--encrypted", "--execute",
                                      "INSERT INTO \"Notes\" VALUES (2, 'remote')", "--execute",
                                      'SELECT * FROM "Notes" ORDER BY "ID"', env=secrets)
            self.assertEqual(code, 0, answers)
            self.assertEqual([lines for _, lines in answers],
                             [["-- 1 row(s) affected"], ["ID\tText", "1\tlocal", "2\tremote", "-- 2 row(s)"]])
            # A wrong password, and a plain connection to a server that takes only encrypted ones, fail at once
            # with the engine's code.
            for arguments, env, error in ((remote + ["--encrypted"], dict(secrets, OSPSQL_PASSWORD="wrong"), 11287),
                                          (remote, secrets, 11277)):
                code, _, output = ospsql(*arguments, "--execute", 'SELECT * FROM "Notes"', env=env)
                self.assertEqual(code, 1, output)
                self.assertRegex(output, r"^ERROR OSPRAX Engine Error # %d [^\n]*\n$" % error)
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
