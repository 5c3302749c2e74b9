#!/usr/bin/env python3
"""SQL end to end through hlvsql in a temporary folder: a database defined, a table with a primary key, NOT NULL and
DEFAULT created, rows inserted several at a time, selected with WHERE, ORDER BY and RANGE, changed and deleted with
their row counts, ? values given as switches, rows as JSON, a two-row scalar subquery refused with 1011, and a
second hlvsql process reading what the first one wrote."""

import json
import os
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")


class HLVSQLWalkthroughTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.folder.name, "cfg")
        os.mkdir(self.config)

    def tearDown(self):
        self.folder.cleanup()

    def hlvsql(self, *arguments, script=None):
        """(exit code, {statement: its output lines}) of one hlvsql process."""
        done = subprocess.run([HLVSQL, "--run", "--config", self.config, *arguments], input=script, text=True,
                              capture_output=True, timeout=120)
        answers, current = {}, None
        for line in done.stdout.splitlines():
            if line.startswith("> "):
                current = line[2:]
                answers[current] = []
            elif current is not None:
                answers[current].append(line)
        return done.returncode, answers

    def test_statements_end_to_end(self):
        script = """CREATE DATABASE Shop PATH 'shop';
.database Shop
CREATE TABLE Item (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20) NOT NULL, Price INTEGER DEFAULT 5,
  Kind VARCHAR(10));
INSERT INTO Item (ID, Name, Price, Kind) VALUES (1, 'pen', 2, 'a'), (2, 'ink', 7, 'b'), (3, 'pad', 4, 'a');
INSERT INTO Item (ID, Name) VALUES (4, 'cap');
INSERT INTO Item (ID, Price) VALUES (5, 1);
INSERT INTO Item (ID, Name) VALUES (1, 'twice');
SELECT ID, Name, Price FROM Item WHERE Price > 3 ORDER BY Price DESC, ID;
UPDATE Item SET Price = Price + 1 WHERE Kind = 'a';
DELETE FROM Item WHERE ID = 2;
SELECT ID, Name FROM Item ORDER BY ID RANGE 2 TO 3;
SELECT Name FROM Item WHERE Price = (SELECT Price FROM Item WHERE Kind = 'a');
SELECT D.Kind, D.N FROM (SELECT Kind, COUNT(*) AS N FROM Item GROUP BY Kind) D WHERE D.Kind IS NOT NULL;
"""
        code, answers = self.hlvsql(script=script)
        self.assertEqual(code, 1)  # the refused statements below
        insert = answers["INSERT INTO Item (ID, Name, Price, Kind) VALUES (1, 'pen', 2, 'a'), (2, 'ink', 7, 'b'), "
                         "(3, 'pad', 4, 'a')"]
        self.assertEqual(insert, ["-- 3 row(s) affected"])
        self.assertTrue(answers["INSERT INTO Item (ID, Price) VALUES (5, 1)"][0].startswith("ERROR"))
        self.assertTrue(answers["INSERT INTO Item (ID, Name) VALUES (1, 'twice')"][0].startswith("ERROR"))
        self.assertEqual(answers["SELECT ID, Name, Price FROM Item WHERE Price > 3 ORDER BY Price DESC, ID"],
                         ["ID\tName\tPrice", "2\tink\t7", "4\tcap\t5", "3\tpad\t4", "-- 3 row(s)"])
        self.assertEqual(answers["UPDATE Item SET Price = Price + 1 WHERE Kind = 'a'"], ["-- 2 row(s) affected"])
        self.assertEqual(answers["DELETE FROM Item WHERE ID = 2"], ["-- 1 row(s) affected"])
        self.assertEqual(answers["SELECT ID, Name FROM Item ORDER BY ID RANGE 2 TO 3"],
                         ["ID\tName", "3\tpad", "4\tcap", "-- 2 row(s)"])
        scalar = answers["SELECT Name FROM Item WHERE Price = (SELECT Price FROM Item WHERE Kind = 'a')"]
        self.assertIn("#1011", scalar[0])
        self.assertIn("A scalar query can only return a single value", scalar[0])
        self.assertEqual(answers["SELECT D.Kind, D.N FROM (SELECT Kind, COUNT(*) AS N FROM Item GROUP BY Kind) D "
                                 "WHERE D.Kind IS NOT NULL"], ["Kind\tN", "a\t2", "-- 1 row(s)"])

        # A second process: ? values from switches, statements from arguments, rows as JSON.
        code, answers = self.hlvsql("--execute", ".database Shop",
                                    "--execute", "INSERT INTO Item (ID, Name, Kind) VALUES (?, ?, ?)",
                                    "--param", "9", "--param", "it's", "--param", "NULL")
        self.assertEqual(code, 0, answers)
        code, answers = self.hlvsql("--execute", ".database Shop", "--execute",
                                    "SELECT ID, Name, Price, Kind FROM Item WHERE Price >= ? ORDER BY ID",
                                    "--param", "3", "--json")
        self.assertEqual(code, 0, answers)
        rows = answers["SELECT ID, Name, Price, Kind FROM Item WHERE Price >= ? ORDER BY ID"]
        self.assertEqual(json.loads(rows[0]), [
            {"ID": 1, "Name": "pen", "Price": 3, "Kind": "a"}, {"ID": 3, "Name": "pad", "Price": 5, "Kind": "a"},
            {"ID": 4, "Name": "cap", "Price": 5, "Kind": None}, {"ID": 9, "Name": "it's", "Price": 5, "Kind": None}])
        self.assertEqual(rows[1], "-- 4 row(s)")

    def test_explicit_transactions(self):
        """START TRANSACTION, COMMIT and ROLLBACK as statements of their own: the transaction's statements see its
        changes, what a rolled back transaction did is gone, a committed one is seen by a second process, a
        transaction still open when the process ends is rolled back, and the statements out of place are refused."""
        error = "ERROR"
        steps = [
            ("CREATE TABLE Acct (ID INTEGER NOT NULL PRIMARY KEY, Amount INTEGER NOT NULL)",
             ["-- Creating the table Acct...", "-- The table Acct was created successfully"]),
            ("INSERT INTO Acct (ID, Amount) VALUES (1, 100), (2, 50)", ["-- 2 row(s) affected"]),
            ("COMMIT", error),
            ("START TRANSACTION", []),
            ("START TRANSACTION", error),
            ("UPDATE Acct SET Amount = Amount - 30 WHERE ID = 1", ["-- 1 row(s) affected"]),
            ("INSERT INTO Acct (ID, Amount) VALUES (3, 30)", ["-- 1 row(s) affected"]),
            ("SELECT ID, Amount FROM Acct ORDER BY ID", ["ID\tAmount", "1\t70", "2\t50", "3\t30", "-- 3 row(s)"]),
            ("ROLLBACK", []),
            ("SELECT ID, Amount FROM Acct ORDER BY ID", ["ID\tAmount", "1\t100", "2\t50", "-- 2 row(s)"]),
            ("ROLLBACK WORK", error),
            ("START TRANSACTION ON TABLES 'Acct' TIMEOUT 5", []),
            ("UPDATE Acct SET Amount = Amount - 20 WHERE ID = 1", ["-- 1 row(s) affected"]),
            ("UPDATE Acct SET Amount = Amount + 20 WHERE ID = 2", ["-- 1 row(s) affected"]),
            ("COMMIT WORK", []),
            ("START TRANSACTION", []),
            ("DELETE FROM Acct", ["-- 2 row(s) affected"]),
        ]
        script = "CREATE DATABASE Bank PATH 'bank';\n.database Bank\n" + "".join(f"{text};\n" for text, _ in steps)
        done = subprocess.run([HLVSQL, "--run", "--config", self.config], input=script, text=True,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stdout)  # the statements out of place
        answers = []
        for line in done.stdout.splitlines():
            if line.startswith("> "):
                answers.append((line[2:], []))
            elif answers:
                answers[-1][1].append(line)
        self.assertEqual([text for text, _ in answers[1:]], [text for text, _ in steps])
        for (text, expected), (_, lines) in zip(steps, answers[1:]):
            if expected == error:
                self.assertEqual(len(lines), 1, text)
                self.assertTrue(lines[0].startswith("ERROR"), (text, lines))
            else:
                self.assertEqual(lines, expected, text)

        # A second process sees the committed transfer; the DELETE left open at the end was rolled back.
        code, answers = self.hlvsql("--execute", ".database Bank", "--execute", "SELECT ID, Amount FROM Acct ORDER BY ID")
        self.assertEqual(code, 0, answers)
        self.assertEqual(answers["SELECT ID, Amount FROM Acct ORDER BY ID"],
                         ["ID\tAmount", "1\t80", "2\t70", "-- 2 row(s)"])

if __name__ == "__main__":
    unittest.main()
