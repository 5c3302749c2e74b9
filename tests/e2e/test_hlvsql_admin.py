#!/usr/bin/env python3
"""End-to-end test of hlvsql --run: from an empty configuration folder, an administrator creates a database, a user
and a role, grants the role and table privileges; the user sees only the granted table, a REVOKE in the
administrator's session takes effect at once in the user's open session, and the user's CREATE DATABASE gives 502.
Index, view and ALTER TABLE statements follow with their status texts."""

import os
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")


def run_script(folder, script, user=None, env_password=None):
    args = [HLVSQL, "--run", "--config", folder]
    if user:
        args += ["--user", user]
    env = dict(os.environ)
    env.pop("HLVSQL_PASSWORD", None)
    if env_password is not None:
        env["HLVSQL_PASSWORD"] = env_password
    result = subprocess.run(args, input=script.encode("utf-8"), capture_output=True, timeout=120, env=env)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def answers(output):
    """The output split per statement: {statement text: [lines printed for it]}, in order as a list of pairs."""
    pairs = []
    for line in output.splitlines():
        if line.startswith("> ") or line.startswith("."):
            pairs.append((line[2:] if line.startswith("> ") else line, []))
        elif pairs:
            pairs[-1][1].append(line)
    return pairs


ADMIN_SCRIPT = """
CREATE DATABASE Shop PATH 'shop' DESCRIPTION 'Shop data';
CREATE USER Ann PASSWORD 'ann-secret';
CREATE ROLE Clerks;
GRANT Clerks TO Ann;
.database Shop
CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Item VARCHAR(20), Qty INTEGER DEFAULT 1);
CREATE TABLE Salaries (Name VARCHAR(20), Amount INTEGER);
INSERT INTO Orders (ID, Item, Qty) VALUES (1, 'pen', 3);
INSERT INTO Orders (ID, Item) VALUES (2, 'ink');
REVOKE ALL PRIVILEGES ON TABLE Orders FROM Public;
REVOKE ALL PRIVILEGES ON TABLE Salaries FROM Public;
GRANT SELECT ON TABLE Orders TO Clerks;
.connect Ann ann-secret
.database Shop
SELECT ID, Item, Qty FROM Orders ORDER BY ID;
SELECT Name FROM Salaries;
CREATE DATABASE Mine PATH 'mine';
INSERT INTO Orders (ID, Item) VALUES (3, 'nib');
.connect Administrator
REVOKE Clerks FROM Ann;
.connect Ann
SELECT ID FROM Orders;
"""


class HLVSQLAdministrationTest(unittest.TestCase):
    def test_grants_and_revokes_from_an_empty_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, ADMIN_SCRIPT)
            self.assertEqual(code, 1, out + err)  # the refused statements make the exit code 1
            steps = answers(out)
            texts = [text for text, _ in steps]
            result = dict(steps)
            self.assertEqual(texts[0], "CREATE DATABASE Shop PATH 'shop' DESCRIPTION 'Shop data'")
            for text, lines in steps[:4]:
                self.assertFalse(any(line.startswith("ERROR") for line in lines), (text, lines))
            # Ann sees the rows of the granted table, with the default filled in.
            self.assertEqual(result["SELECT ID, Item, Qty FROM Orders ORDER BY ID"],
                             ["ID\tItem\tQty", "1\tpen\t3", "2\tink\t1", "-- 2 row(s)"])
            # The other table does not exist for her; a configuration change needs an administrator.
            self.assertIn("#401", result["SELECT Name FROM Salaries"][0])
            self.assertIn("#502", result["CREATE DATABASE Mine PATH 'mine'"][0])
            self.assertIn("#503", result["INSERT INTO Orders (ID, Item) VALUES (3, 'nib')"][0])
            # The role revoked in the administrator's session: Ann's open session no longer sees the table.
            self.assertIn("#401", result["SELECT ID FROM Orders"][0])
            self.assertFalse(os.path.exists(os.path.join(folder, "mine")))
            self.assertTrue(os.path.isdir(os.path.join(folder, "shop")))

    def test_indexes_and_table_alterations_with_their_status_texts(self):
        script = """
CREATE DATABASE Shop PATH 'shop';
.database Shop
CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Qty VARCHAR(5));
INSERT INTO Items (ID, Name, Qty) VALUES (1, 'b', '10');
INSERT INTO Items (ID, Name, Qty) VALUES (2, 'a', 'x');
INSERT INTO Items (ID, Name, Qty) VALUES (3, 'c', '30');
CREATE INDEX ByName ON Items (Name DESC);
SELECT ID FROM Items ORDER BY Name DESC;
DROP INDEX ByName FROM Items;
ALTER TABLE Items ADD COLUMN Price INTEGER, ALTER COLUMN Qty AS INTEGER, ALTER COLUMN Name SET 'none';
INSERT INTO Items (ID) VALUES (4);
SELECT ID, Name, Qty, Price FROM Items ORDER BY ID;
ALTER TABLE Items DROP COLUMN Price, ALTER COLUMN Name DROP DEFAULT;
RENAME TABLE Items TO Goods;
DROP TABLE Goods;
"""
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, script)
            self.assertEqual(code, 0, out + err)
            result = dict(answers(out))
            self.assertEqual(result["CREATE INDEX ByName ON Items (Name DESC)"],
                             ["-- Creating the index ByName...", "-- The index ByName was created successfully"])
            self.assertEqual(result["SELECT ID FROM Items ORDER BY Name DESC"], ["ID", "3", "1", "2", "-- 3 row(s)"])
            self.assertEqual(result["DROP INDEX ByName FROM Items"][-1], "-- The index ByName was dropped successfully")
            altered = result["ALTER TABLE Items ADD COLUMN Price INTEGER, ALTER COLUMN Qty AS INTEGER, "
                             "ALTER COLUMN Name SET 'none'"]
            self.assertEqual(altered[-2:], ["-- The table Items was altered successfully",
                                            "-- 1 values of the table Items could not be converted and were set to "
                                            "NULL"])
            self.assertEqual(result["SELECT ID, Name, Qty, Price FROM Items ORDER BY ID"],
                             ["ID\tName\tQty\tPrice", "1\tb\t10\tNULL", "2\ta\tNULL\tNULL", "3\tc\t30\tNULL",
                              "4\tnone\tNULL\tNULL", "-- 4 row(s)"])
            self.assertEqual(result["RENAME TABLE Items TO Goods"][-1], "-- The table Goods was renamed successfully")
            self.assertEqual(result["DROP TABLE Goods"][-1], "-- The table Goods was dropped successfully")

    def test_views_read_write_check_and_nest(self):
        nested = "".join("CREATE VIEW V%d AS SELECT ID, Qty FROM V%d WHERE ID > 0;\n" % (n, n - 1) for n in range(2, 8))
        script = """
CREATE DATABASE Shop PATH 'shop';
.database Shop
CREATE TABLE Items (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER, Price INTEGER);
INSERT INTO Items (ID, Name, Qty, Price) VALUES (1, 'a', 1, 5), (2, 'b', 2, 15), (3, 'c', 3, 8);
CREATE VIEW Cheap AS SELECT ID, Name, Price FROM Items WHERE Price < 10 WITH CHECK OPTION;
UPDATE Cheap SET Price = Price + 1;
INSERT INTO Cheap (ID, Name, Price) VALUES (4, 'd', 50);
INSERT INTO Cheap (ID, Name, Price) VALUES (5, 'e', 2);
SELECT ID, Name, Price FROM Cheap;
SELECT ID, Price FROM Items ORDER BY ID;
CREATE VIEW V1 AS SELECT ID, Qty FROM Items WHERE ID > 0;
""" + nested + """SELECT COUNT(*) AS N FROM V6;
DROP VIEW V6;
"""
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, script)
            self.assertEqual(code, 1, out + err)  # the refused statements make the exit code 1
            result = dict(answers(out))
            self.assertEqual(result["CREATE VIEW Cheap AS SELECT ID, Name, Price FROM Items WHERE Price < 10 WITH "
                                    "CHECK OPTION"][-1], "-- The view Cheap was created successfully")
            self.assertEqual(result["UPDATE Cheap SET Price = Price + 1"][-1], "-- 2 row(s) affected")
            self.assertIn("#1009", result["INSERT INTO Cheap (ID, Name, Price) VALUES (4, 'd', 50)"][0])
            self.assertEqual(result["SELECT ID, Name, Price FROM Cheap"],
                             ["ID\tName\tPrice", "1\ta\t6", "3\tc\t9", "5\te\t2", "-- 3 row(s)"])
            self.assertEqual(result["SELECT ID, Price FROM Items ORDER BY ID"],
                             ["ID\tPrice", "1\t6", "2\t15", "3\t9", "5\t2", "-- 4 row(s)"])
            # Six views over each other work; the seventh gives 902.
            for n in range(2, 7):
                self.assertEqual(result["CREATE VIEW V%d AS SELECT ID, Qty FROM V%d WHERE ID > 0" % (n, n - 1)][-1],
                                 "-- The view V%d was created successfully" % n)
            seventh = result["CREATE VIEW V7 AS SELECT ID, Qty FROM V6 WHERE ID > 0"]
            self.assertIn("#902", seventh[-1])
            self.assertIn("Views cannot be nested more than 6 levels deep", seventh[-1])
            self.assertEqual(result["SELECT COUNT(*) AS N FROM V6"], ["N", "4", "-- 1 row(s)"])
            self.assertEqual(result["DROP VIEW V6"][-1], "-- The view V6 was dropped successfully")

    def test_keys_identity_columns_switches_renames_and_caches(self):
        script = """
CREATE DATABASE Shop PATH 'shop';
.database Shop
CREATE TABLE Items (ID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY 1), Name VARCHAR(20), Qty INTEGER DEFAULT 5);
INSERT INTO Items (Name) VALUES ('b'), ('a'), ('B'), ('a');
CREATE INDEX ByName ON Items (Name COLLATE UNI_CI DESC);
SELECT "Collation", "Descending" FROM Information.IndexColumns WHERE IndexName = 'ByName';
RENAME INDEX ByName ON Items TO ByLabel;
DROP INDEX ByLabel FROM Items;
ALTER TABLE Items ADD CONSTRAINT ItemKey PRIMARY KEY (Name);
SELECT COUNT(*) FROM Items;
ALTER TABLE Items ADD CONSTRAINT ItemKey PRIMARY KEY (ID), ALTER COLUMN Qty MOVE TO 1, ALTER COLUMN ID RESTART WITH 100;
INSERT INTO Items (Name) VALUES ('z');
SELECT ID, Name, Qty FROM Items ORDER BY ID;
ALTER TABLE Items DROP CONSTRAINT ItemKey;
DISABLE DEFAULTS ON Items;
INSERT INTO Items (Name) VALUES ('nodefault');
ENABLE DEFAULTS ON Items;
DISABLE TRIGGERS ON Items;
ENABLE TRIGGERS ON Items;
SELECT Qty FROM Items WHERE Name = 'nodefault';
CREATE VIEW Named AS SELECT Name FROM Items WHERE Qty > 0;
RENAME VIEW Named TO WithQty;
SELECT COUNT(*) FROM WithQty;
DROP VIEW WithQty;
EMPTY TABLE Items;
SELECT COUNT(*) AS Remaining FROM Items;
BACKUP DATABASE Shop AS Nightly TO STORE Dump INCLUDE CATALOG;
FREE CACHED STATEMENTS FOR DATABASE Shop;
FREE CACHED PROCEDURES;
FREE CACHED STATEMENTS FOR DATABASE Nowhere;
RESET JOB Nightly;
.database Configuration
SELECT Category, Description FROM LogEvents WHERE "ErrorCode" = 1004;
ENABLE STATEMENT LOGGING MINIMUM EXECUTION 5 MAXIMUM LOGGED 10;
SELECT COUNT(*) FROM LoggedStatements;
DISABLE STATEMENT LOGGING;
CREATE USER Bob PASSWORD 'bob-pw';
RENAME USER Bob TO Robert;
DROP USER Robert;
CREATE ROLE Staff;
RENAME ROLE Staff TO Crew;
DROP ROLE Crew;
CREATE STORE Dump AS LOCAL PATH 'dump';
RENAME STORE Dump TO Backups;
DROP STORE Backups;
RENAME DATABASE Shop TO Store;
DROP DATABASE Store;
"""
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, script)
            self.assertEqual(code, 1, out + err)  # the refused statements make the exit code 1
            result = dict(answers(out))
            self.assertEqual(result["CREATE INDEX ByName ON Items (Name COLLATE UNI_CI DESC)"][-1],
                             "-- The index ByName was created successfully")
            self.assertEqual(result["SELECT \"Collation\", \"Descending\" FROM Information.IndexColumns WHERE "
                                    "IndexName = 'ByName'"][1], "UNI_CI\tTRUE")
            # A primary key over duplicate names fails (one failure text), is logged, and leaves the table as it was.
            failed = result["ALTER TABLE Items ADD CONSTRAINT ItemKey PRIMARY KEY (Name)"]
            self.assertEqual(failed[-2:], ["-- The alteration of the table Items did not complete",
                                           "ERROR Halvex Error #1004 The primary key constraint ItemKey for the table "
                                           "Items has been violated (Duplicate key a found)"])
            self.assertEqual(sum(line.endswith("did not complete") for line in failed), 1)
            self.assertEqual(result["SELECT COUNT(*) FROM Items"][1], "4")
            logged = result["SELECT Category, Description FROM LogEvents WHERE \"ErrorCode\" = 1004"]
            self.assertTrue(any(line.startswith("Error\t") and "ItemKey" in line for line in logged), logged)
            moved = result["ALTER TABLE Items ADD CONSTRAINT ItemKey PRIMARY KEY (ID), ALTER COLUMN Qty MOVE TO 1, "
                           "ALTER COLUMN ID RESTART WITH 100"]
            self.assertEqual(moved[-1], "-- The table Items was altered successfully")
            rows = result["SELECT ID, Name, Qty FROM Items ORDER BY ID"]
            self.assertEqual(rows[0], "ID\tName\tQty")
            # The first identity value is the seed plus the increment; RESTART WITH 100 gives 101 next.
            self.assertEqual(rows[1:5], ["2\tb\t5", "3\ta\t5", "4\tB\t5", "5\ta\t5"])
            self.assertEqual(rows[5].split("\t")[1:], ["z", "5"])
            self.assertEqual(rows[5].split("\t")[0], "101")
            self.assertEqual(result["ALTER TABLE Items DROP CONSTRAINT ItemKey"][-1],
                             "-- The table Items was altered successfully")
            self.assertEqual(result["SELECT Qty FROM Items WHERE Name = 'nodefault'"], ["Qty", "NULL", "-- 1 row(s)"])
            self.assertEqual(result["RENAME VIEW Named TO WithQty"][-1], "-- The view WithQty was renamed successfully")
            self.assertEqual(result["FREE CACHED STATEMENTS FOR DATABASE Shop"],
                             ["-- The cached statements of the database Shop were freed successfully"])
            self.assertEqual(result["FREE CACHED PROCEDURES"],
                             ["-- The cached procedures of every open database were freed successfully"])
            self.assertIn("#401", result["FREE CACHED STATEMENTS FOR DATABASE Nowhere"][-1])
            self.assertIn("#401 The job Nightly does not exist", result["RESET JOB Nightly"][-1])
            self.assertEqual(result["EMPTY TABLE Items"][-1], "-- The table Items was emptied successfully")
            self.assertEqual(result["SELECT COUNT(*) AS Remaining FROM Items"], ["Remaining", "0", "-- 1 row(s)"])
            # BACKUP runs now: the store Dump was never created.
            self.assertIn("#401 The store Dump does not exist",
                          result["BACKUP DATABASE Shop AS Nightly TO STORE Dump INCLUDE CATALOG"][-1])
            self.assertEqual(result["SELECT COUNT(*) FROM LoggedStatements"][1], "0")  # nothing ran 5 seconds
            for statement, text in [
                    ("RENAME INDEX ByName ON Items TO ByLabel", "-- The index ByLabel was renamed successfully"),
                    ("DROP INDEX ByLabel FROM Items", "-- The index ByLabel was dropped successfully"),
                    ("RENAME USER Bob TO Robert", "-- The user Robert was renamed successfully"),
                    ("DROP USER Robert", "-- The user Robert was dropped successfully"),
                    ("RENAME ROLE Staff TO Crew", "-- The role Crew was renamed successfully"),
                    ("DROP ROLE Crew", "-- The role Crew was dropped successfully"),
                    ("RENAME STORE Dump TO Backups", "-- The store Backups was renamed successfully"),
                    ("DROP STORE Backups", "-- The store Backups was dropped successfully"),
                    ("RENAME DATABASE Shop TO Store", "-- The database Store was renamed successfully"),
                    ("DROP DATABASE Store", "-- The database Store was dropped successfully")]:
                self.assertEqual(result[statement][-1], text, (statement, result[statement]))

    def test_foreign_keys_computed_columns_and_renames_by_alter_table(self):
        script = """
CREATE DATABASE Shop PATH 'shop';
CREATE DATABASE Stock PATH 'stock';
.database Stock
CREATE TABLE Levels (Code INTEGER NOT NULL PRIMARY KEY, Level INTEGER);
INSERT INTO Levels (Code, Level) VALUES (1, 5);
CREATE VIEW Low AS SELECT Code, Level FROM Levels WHERE Level < 10;
.database Shop
CREATE TABLE Parts (Code INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20));
CREATE TABLE Lines (ID INTEGER NOT NULL PRIMARY KEY, Part INTEGER, Qty INTEGER, Twice INTEGER COMPUTED ALWAYS AS Qty * 2);
INSERT INTO Parts (Code, Name) VALUES (1, 'bolt');
INSERT INTO Lines (ID, Part, Qty) VALUES (1, 1, 3);
INSERT INTO Lines (ID, Part, Qty) VALUES (2, 9, 4);
ALTER TABLE Lines ADD CONSTRAINT LinePart FOREIGN KEY (Part) REFERENCES Parts (Code);
DELETE FROM Lines WHERE ID = 2;
ALTER TABLE Lines ADD CONSTRAINT LinePart FOREIGN KEY (Part) REFERENCES Parts (Code);
INSERT INTO Lines (ID, Part, Qty) VALUES (3, 9, 1);
DELETE FROM Parts WHERE Code = 1;
ALTER TABLE Lines RENAME COLUMN Qty TO Amount, ALTER CONSTRAINT LinePart AS FOREIGN KEY (Part) REFERENCES Parts (Code) ON DELETE RESTRICT;
SELECT ID, Part, Amount, Twice FROM Lines WHERE Twice > 1;
SELECT l.ID, s.Level FROM Lines l INNER JOIN Stock.Low s ON s.Code = l.Part;
"""
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, script)
            result = dict(answers(out))
            lines = answers(out)
            # The same ALTER twice: refused while a line names no part, then made.
            added = [answer for statement, answer in lines if statement.startswith("ALTER TABLE Lines ADD")]
            self.assertTrue(any("#1004" in line for line in added[0]), out + err)
            self.assertEqual(added[1][-1], "-- The table Lines was altered successfully", out + err)
            self.assertTrue(any("#1004" in line for line in result["INSERT INTO Lines (ID, Part, Qty) VALUES (3, 9, 1)"]))
            self.assertTrue(any("#1004" in line for line in result["DELETE FROM Parts WHERE Code = 1"]))
            renamed = [answer for statement, answer in lines if statement.startswith("ALTER TABLE Lines RENAME")]
            self.assertEqual(renamed[0][-1], "-- The table Lines was altered successfully", out + err)
            self.assertEqual(result["SELECT ID, Part, Amount, Twice FROM Lines WHERE Twice > 1"],
                             ["ID\tPart\tAmount\tTwice", "1\t1\t3\t6", "-- 1 row(s)"])
            self.assertEqual(result["SELECT l.ID, s.Level FROM Lines l INNER JOIN Stock.Low s ON s.Code = l.Part"],
                             ["ID\tLevel", "1\t5", "-- 1 row(s)"])

    def test_password_comes_from_the_environment(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, _ = run_script(folder, "CREATE USER Bob PASSWORD 'bob-pw';")
            self.assertEqual(code, 0, out)
            code, out, _ = run_script(folder, "SELECT 1 AS X;", user="Bob", env_password="wrong")
            self.assertEqual(code, 1)
            self.assertIn("ERROR", out)
            code, out, _ = run_script(folder, "CREATE ROLE R;", user="Bob", env_password="bob-pw")
            self.assertEqual(code, 1)
            self.assertIn("#502", out)


if __name__ == "__main__":
    unittest.main()
