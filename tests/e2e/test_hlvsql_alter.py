#!/usr/bin/env python3
"""End-to-end scripts through hlvsql --run: CREATE TABLE AS with its query in parentheses WITH DATA, ALTER INDEX,
ALTER TEXT INDEX and ALTER TRIGGER with what they change and refuse, emptying a table through a cursor (.empty) with
a rollback that brings the rows back, and a configuration folder that does not exist yet."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_hlvsql_admin import HLVSQL, answers, run_script  # noqa: E402

SETUP = """
CREATE DATABASE Shop PATH 'shop';
CREATE USER Bob PASSWORD 'bob-secret';
.database Shop
CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER, Notes VARCHAR(100));
INSERT INTO Items VALUES (1, 'pen', 5, 'blue ink'), (2, 'ink', 9, 'black pot'), (3, 'pad', 5, 'lined paper');
"""

CREATE_AS = SETUP + """
CREATE TABLE Five AS (SELECT ID, Name FROM Items WHERE Qty = 5) WITH DATA;
SELECT ID, Name FROM Five ORDER BY ID;
CREATE TABLE Plain AS SELECT ID, Name FROM Items WHERE Qty = 5 WITH DATA;
SELECT COUNT(*) FROM Plain;
CREATE TABLE Shape AS (SELECT ID, Name FROM Items) WITH NO DATA;
SELECT COUNT(*) FROM Shape;
CREATE TABLE Totals AS (SELECT Name AS Label, SUM(Qty) AS Total FROM Items GROUP BY Name
  UNION SELECT 'all', SUM(Qty) FROM Items) WITH DATA;
SELECT Label, Total FROM Totals ORDER BY Label;
CREATE TABLE Five AS (SELECT ID FROM Items) WITH DATA;
CREATE TABLE Wrong AS (SELECT Nope FROM Items) WITH DATA;
CREATE TABLE Bad AS (SELECT CAST(Name AS INTEGER) AS N FROM Items) WITH DATA;
SELECT COUNT(*) FROM Bad;
GRANT CREATE ON DATABASE Shop TO Bob;
REVOKE ALL PRIVILEGES ON TABLE Items FROM Public;
.connect Bob bob-secret
.database Shop
CREATE TABLE Stolen AS (SELECT Name FROM Items) WITH DATA;
"""

ALTER = SETUP + """
CREATE INDEX ByName ON Items (Name);
ALTER INDEX ByName ON Items (Qty DESC, Name) DESCRIPTION 'by quantity';
SELECT Name, Description FROM Information.Indexes WHERE Name = 'ByName';
SELECT "ColumnName", "Descending" FROM Information.IndexColumns WHERE IndexName = 'ByName' ORDER BY OrdinalPos;
SELECT Name, Qty FROM Items WHERE Qty >= 5 ORDER BY Qty DESC, Name;
VERIFY TABLE Items;
CREATE TEXT INDEX Words ON Items (Notes);
ALTER TEXT INDEX Words ON Items (Name) INDEXED WORD LENGTH 10;
SELECT ID FROM Items WHERE Name CONTAINS 'pad';
ALTER INDEX Nope ON Items (Name);
ALTER INDEX ByName ON Items (Nope);
ALTER INDEX Words ON Items (Notes);
ALTER TEXT INDEX ByName ON Items (Notes);
ALTER INDEX PrimaryKey ON Items (Name);
CREATE TABLE Audit (Txt VARCHAR(40));
CREATE TRIGGER A AFTER INSERT ON Items BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'A' || CAST(NEWROW.ID AS VARCHAR(5));
END;
CREATE TRIGGER B AFTER INSERT ON Items BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'B' || CAST(NEWROW.ID AS VARCHAR(5));
END;
INSERT INTO Items (ID, Qty) VALUES (10, 1);
ALTER TRIGGER B AFTER INSERT ON Items AT 1 WHEN NEWROW.Qty > 1 BEGIN
  EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'C' || CAST(NEWROW.ID AS VARCHAR(5));
END;
INSERT INTO Items (ID, Qty) VALUES (11, 5), (12, 1);
SELECT Txt FROM Audit;
SELECT Name, OrdinalPos, Condition FROM Information.Triggers ORDER BY OrdinalPos;
ALTER TRIGGER A AFTER INSERT ON Items BEGIN SET NEWROW.Nope = 1; END;
ALTER TRIGGER Nope AFTER INSERT ON Items BEGIN END;
GRANT ALTER ON TABLE Items TO Bob;
.connect Bob bob-secret
.database Shop
ALTER TRIGGER A AFTER INSERT ON Items BEGIN END;
ALTER INDEX ByName ON Items (Name);
"""

EMPTY = SETUP + """
CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10), Body CLOB);
CREATE INDEX DocName ON Docs (Name);
INSERT INTO Docs VALUES (1, 'a', 'first body'), (2, 'b', 'second body'), (3, 'c', 'third body');
START TRANSACTION;
.empty Docs
SELECT COUNT(*) FROM Docs;
EMPTY TABLE Docs;
ROLLBACK;
SELECT ID, Body FROM Docs WHERE Name = 'b';
CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, DocID INTEGER, FOREIGN KEY (DocID) REFERENCES Docs (ID));
INSERT INTO Notes VALUES (1, 2);
.empty Docs
DELETE FROM Notes;
.empty Docs
SELECT COUNT(*) FROM Docs WHERE Name = 'b';
VERIFY TABLE Docs;
INSERT INTO Docs VALUES (2, 'b', 'new body');
SELECT ID, Body FROM Docs;
.empty Nope
.empty Docs IGNORE
CREATE VIEW Later AS SELECT ID, Name FROM Docs WHERE ID > 1;
.empty Later
REVOKE ALL PRIVILEGES ON TABLE Docs FROM Public;
GRANT SELECT ON TABLE Docs TO Bob;
.connect Bob bob-secret
.database Shop
.empty Docs
.connect Administrator admin
GRANT DELETE ON TABLE Docs TO Bob;
.connect Bob bob-secret
SELECT COUNT(*) AS N FROM Docs;
.empty Docs IGNORE CONSTRAINTS
.empty Docs
SELECT COUNT(*) FROM Docs;
"""


def step(steps, text):
    """The lines printed for the first step with that text."""
    for done, lines in steps:
        if done == text:
            return lines
    raise AssertionError("no step " + text)


def failed(lines):
    return len(lines) == 1 and lines[0].startswith("ERROR")


class HLVSQLAlterTest(unittest.TestCase):
    def run_steps(self, script):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, script)
            return code, answers(out), out + err

    def test_create_table_as_a_query_in_parentheses(self):
        code, steps, out = self.run_steps(CREATE_AS)
        self.assertEqual(code, 1, out)  # the refused statements
        self.assertEqual(step(steps, "SELECT ID, Name FROM Five ORDER BY ID"), ["ID\tName", "1\tpen", "3\tpad",
                                                                                 "-- 2 row(s)"])
        self.assertEqual(step(steps, "SELECT COUNT(*) FROM Plain")[1], "2")
        self.assertEqual(step(steps, "SELECT COUNT(*) FROM Shape")[1], "0")
        self.assertEqual(step(steps, "SELECT Label, Total FROM Totals ORDER BY Label"),
                         ["Label\tTotal", "all\t19", "ink\t9", "pad\t5", "pen\t5", "-- 4 row(s)"])
        self.assertIn("#400", step(steps, "CREATE TABLE Five AS (SELECT ID FROM Items) WITH DATA")[-1])
        wrong = step(steps, "CREATE TABLE Wrong AS (SELECT Nope FROM Items) WITH DATA")
        self.assertTrue(failed(wrong), wrong)
        self.assertIn("#700", wrong[0])
        # The fill fails on a value: the table stays, empty.
        self.assertIn("#1011", step(steps, "CREATE TABLE Bad AS (SELECT CAST(Name AS INTEGER) AS N FROM Items) "
                                           "WITH DATA")[-1])
        self.assertEqual(step(steps, "SELECT COUNT(*) FROM Bad")[1], "0")
        # Bob may create tables, but Items is not his to read (he does not see it): nothing is made.
        stolen = step(steps, "CREATE TABLE Stolen AS (SELECT Name FROM Items) WITH DATA")
        self.assertTrue(failed(stolen), stolen)
        self.assertIn("#401", stolen[-1])

    def test_alter_index_and_alter_trigger(self):
        code, steps, out = self.run_steps(ALTER)
        self.assertEqual(code, 1, out)
        self.assertEqual(step(steps, "SELECT Name, Description FROM Information.Indexes WHERE Name = 'ByName'"),
                         ["Name\tDescription", "ByName\tby quantity", "-- 1 row(s)"])
        self.assertEqual(step(steps, 'SELECT "ColumnName", "Descending" FROM Information.IndexColumns '
                                     "WHERE IndexName = 'ByName' ORDER BY OrdinalPos")[1:3],
                         ["Qty\tTRUE", "Name\tFALSE"])
        self.assertEqual(step(steps, "SELECT Name, Qty FROM Items WHERE Qty >= 5 ORDER BY Qty DESC, Name"),
                         ["Name\tQty", "ink\t9", "pad\t5", "pen\t5", "-- 3 row(s)"])
        self.assertFalse(any(line.startswith("ERROR") for line in step(steps, "VERIFY TABLE Items")))
        self.assertEqual(step(steps, "SELECT ID FROM Items WHERE Name CONTAINS 'pad'"), ["ID", "3", "-- 1 row(s)"])
        for text, expected in [("ALTER INDEX Nope ON Items (Name)", "#401"),
                               ("ALTER INDEX ByName ON Items (Nope)", "#401"),
                               ("ALTER INDEX Words ON Items (Notes)", "The index Words is a text index"),
                               ("ALTER TEXT INDEX ByName ON Items (Notes)", "The index ByName is not a text index"),
                               ("ALTER INDEX PrimaryKey ON Items (Name)", "#200")]:
            lines = step(steps, text)
            self.assertIn(expected, lines[-1], (text, lines))
        self.assertEqual(step(steps, "SELECT Txt FROM Audit"), ["Txt", "A10", "B10", "C11", "A11", "A12",
                                                                "-- 5 row(s)"])
        self.assertEqual(step(steps, "SELECT Name, OrdinalPos, Condition FROM Information.Triggers "
                                     "ORDER BY OrdinalPos"),
                         ["Name\tOrdinalPos\tCondition", "B\t0\tNEWROW.Qty > 1", "A\t1\tNULL", "-- 2 row(s)"])
        self.assertIn("#700", step(steps, "ALTER TRIGGER A AFTER INSERT ON Items BEGIN SET NEWROW.Nope = 1; END")[-1])
        self.assertIn("#401", step(steps, "ALTER TRIGGER Nope AFTER INSERT ON Items BEGIN END")[-1])
        # Bob holds ALTER on the table but does not own it: its trigger would lend him the owner's rights.
        self.assertIn("Only the owner of the table Items may alter triggers on it",
                      step(steps, "ALTER TRIGGER A AFTER INSERT ON Items BEGIN END")[-1])
        self.assertFalse(any(line.startswith("ERROR") for line in step(steps, "ALTER INDEX ByName ON Items (Name)")))

    def test_empty_through_a_cursor(self):
        code, steps, out = self.run_steps(EMPTY)
        self.assertEqual(code, 1, out)
        self.assertEqual(step(steps, ".empty Docs"), ["-- 0 row(s) left"])
        self.assertEqual(step(steps, "SELECT COUNT(*) FROM Docs")[1], "0")
        # EMPTY TABLE waits for the transaction's end; the cursor's empty is part of it, and the rollback undoes it.
        self.assertIn("#404", step(steps, "EMPTY TABLE Docs")[-1])
        self.assertEqual(step(steps, "SELECT ID, Body FROM Docs WHERE Name = 'b'"),
                         ["ID\tBody", "2\tsecond body", "-- 1 row(s)"])
        empties = [lines for text, lines in steps if text == ".empty Docs"]
        self.assertIn("#1004", empties[1][-1])  # a note refers to a row
        self.assertEqual(empties[2], ["-- 0 row(s) left"])
        self.assertEqual(step(steps, "SELECT COUNT(*) FROM Docs WHERE Name = 'b'")[1], "0")
        self.assertFalse(any(line.startswith("ERROR") for line in step(steps, "VERIFY TABLE Docs")))
        self.assertEqual(step(steps, "SELECT ID, Body FROM Docs"), ["ID\tBody", "2\tnew body", "-- 1 row(s)"])
        self.assertIn("#401", step(steps, ".empty Nope")[-1])
        self.assertEqual(step(steps, ".empty Docs IGNORE"), ["ERROR usage: .empty TABLE [IGNORE CONSTRAINTS]"])
        later = step(steps, ".empty Later")
        self.assertIn("#1000", later[-1])
        self.assertIn("Only a cursor on the whole table Docs can empty it", later[-1])
        # Bob: without DELETE refused; with it, but without administrator rights, not without the key checks.
        self.assertIn("#503", empties[3][-1])
        self.assertIn("#502", step(steps, ".empty Docs IGNORE CONSTRAINTS")[-1])
        self.assertEqual(empties[4], ["-- 0 row(s) left"])

    def test_a_configuration_folder_is_made_with_its_parents(self):
        with tempfile.TemporaryDirectory() as folder:
            config = os.path.join(folder, "not", "yet", "cfg")
            done = subprocess.run([HLVSQL, "--run", "--config", config, "--execute", "CREATE DATABASE Shop PATH 'shop'"],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertTrue(os.path.isdir(config))
            self.assertTrue(any(name.startswith("HLVConfig") for name in os.listdir(config)), os.listdir(config))
            # A file where the folder should be is an error of its own.
            blocked = os.path.join(folder, "file")
            open(blocked, "w").close()
            done = subprocess.run([HLVSQL, "--run", "--config", os.path.join(blocked, "cfg"), "--execute", "SELECT 1"],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 1)
            self.assertIn("ERROR Cannot create the folder", done.stdout)


if __name__ == "__main__":
    unittest.main()
