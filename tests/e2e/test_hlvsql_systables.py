#!/usr/bin/env python3
"""End-to-end test of the system tables through hlvsql --run: the information tables of a database (schema
Information) and the configuration tables of the Configuration database answer queries, each user sees the rows
that user may see, passwords never show and store secrets are masked, and the data-type catalog has its 34 rows."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_hlvsql_admin import answers, run_script  # noqa: E402


def rows(lines):
    """The data rows of one query's answer (header and count line left out)."""
    assert lines and not lines[0].startswith("ERROR"), lines
    return [line.split("\t") for line in lines[1:] if not line.startswith("-- ")]


SETUP = """
CREATE DATABASE Shop PATH 'shop' DESCRIPTION 'Shop data';
CREATE USER Ann PASSWORD 'ann-secret';
CREATE ROLE Clerks;
GRANT Clerks TO Ann;
CREATE STORE Backups AS LOCAL PATH 'backups';
GRANT SELECT ON STORE Backups TO Clerks;
.database Shop
CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Item VARCHAR(20) DESCRIPTION 'what was ordered', Qty INTEGER DEFAULT 1);
CREATE TABLE Salaries (Name VARCHAR(20), Amount DECIMAL(19,2), Paid FLOAT);
CREATE INDEX ByItem ON Orders (Item DESC);
REVOKE ALL PRIVILEGES ON TABLE Orders FROM Public;
REVOKE ALL PRIVILEGES ON TABLE Salaries FROM Public;
GRANT SELECT ON TABLE Orders TO Clerks;
"""

INFORMATION = """
.database Shop
SELECT Name FROM Information.Tables ORDER BY Name;
SELECT TableName, Name, Type, "Length", "Precision", Scale, Nullable, OrdinalPos, Description FROM Information.TableColumns ORDER BY TableName, OrdinalPos;
SELECT TableName, Name, Type FROM Information.Indexes ORDER BY TableName, Name;
SELECT TableName, IndexName, "ColumnName", "Descending", OrdinalPos FROM Information.IndexColumns WHERE IndexName = 'ByItem';
SELECT TableName, Type FROM Information.Constraints;
SELECT Name, Privilege, GrantedTo FROM Information.TablePrivileges ORDER BY Name, GrantedTo, Privilege;
SELECT COUNT(*) FROM Information.Triggers;
SELECT TableName, Name, Type, EnforcingIndex, TargetTable FROM Information.Constraints ORDER BY TableName, Name;
SELECT Name, OwnerConstraint FROM Information.Indexes WHERE TableName = 'Orders' ORDER BY Name;
SELECT IndexName, "Collation" FROM Information.IndexColumns WHERE TableName = 'Orders' ORDER BY IndexName;
SELECT Name, DefaultExpr FROM Information.TableColumns WHERE TableName = 'Orders' ORDER BY OrdinalPos;
SELECT ParentName, ParentType, Name, Type, DropSQL FROM Information.SchemaObjects ORDER BY Name;
SELECT COUNT(*) FROM Information.SchemaDifference;
"""

CONFIGURATION = """
SELECT Name, Password FROM Users ORDER BY Name;
SELECT Name, GrantedTo FROM UserRoles WHERE GrantedTo = 'Ann' ORDER BY Name;
SELECT Name FROM Roles WHERE Name = 'Clerks';
SELECT Name, Path, InMemory, CatalogCharacterSet, CatalogVersion FROM Databases;
SELECT Name, Type, Path, Signature, EncryptionPassword FROM Stores;
SELECT COUNT(*) FROM DataTypes;
SELECT Name, BinarySize FROM DataTypes WHERE Name IN ('Char', 'Integer', 'Interval MSecond');
SELECT Name, Description FROM Collations RANGE 1 TO 1;
SELECT COUNT(*) FROM LogEvents;
SELECT COUNT(*) FROM Jobs;
SELECT COUNT(*) FROM FileIOStatistics WHERE FileName LIKE '%HLVConfig.HLVCfg';
SELECT COUNT(*) FROM Modules;
SELECT COUNT(*) FROM ServerSessions;
SET FILES STORE TO Backups;
SELECT Name, "Size" FROM Files;
"""


class HLVSystemTablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.folder = cls.dir.name
        code, out, err = run_script(cls.folder, SETUP)
        assert code == 0, out + err

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def query(self, script, user=None, password=None):
        code, out, err = run_script(self.folder, script, user, env_password=password)
        steps = [(text, lines) for text, lines in answers(out) if not text.startswith(".")]
        for text, lines in steps:
            self.assertFalse(lines and lines[0].startswith("ERROR"), (text, lines, err))
        self.assertEqual(code, 0, out + err)
        return [rows(lines) for _, lines in steps]

    def test_information_tables_per_user(self):
        (tables, columns, indexes, index_columns, constraints, privileges, triggers, keys, owners, collations,
         defaults, objects, differences) = self.query(INFORMATION)
        self.assertEqual(tables, [["Orders"], ["Salaries"]])
        # A key names the index that enforces it, and the index its owning constraint; a text column's index
        # column names its collation; a column with a default shows its expression.
        self.assertEqual(keys, [["Orders", "PrimaryKey", "Primary Key", "PrimaryKey", "NULL"]])
        self.assertEqual(owners, [["ByItem", "NULL"], ["PrimaryKey", "PrimaryKey"]])
        self.assertEqual(collations[0][0], "ByItem")
        self.assertNotEqual(collations[0][1], "NULL")
        self.assertEqual(collations[1], ["PrimaryKey", "NULL"])
        self.assertEqual(defaults, [["ID", "NULL"], ["Item", "NULL"], ["Qty", "1"]])
        self.assertEqual(objects, [["Default", "Schema", "Orders", "Table", 'DROP TABLE "Orders"'],
                                   ["Default", "Schema", "Salaries", "Table", 'DROP TABLE "Salaries"']])
        self.assertEqual(differences, [["0"]])  # filled by a schema comparison
        # The first visible column has OrdinalPos 1; Float shows Precision 16, Decimal 19 and its scale, VarChar
        # its length.
        self.assertIn(["Orders", "ID", "Integer", "NULL", "NULL", "0", "FALSE", "1", "NULL"], columns)
        self.assertIn(["Orders", "Item", "VarChar", "20", "NULL", "NULL", "TRUE", "2", "what was ordered"], columns)
        self.assertIn(["Salaries", "Amount", "Decimal", "NULL", "19", "2", "TRUE", "2", "NULL"], columns)
        self.assertIn(["Salaries", "Paid", "Float", "NULL", "16", "NULL", "TRUE", "3", "NULL"], columns)
        self.assertIn(["Orders", "ByItem", "Index"], indexes)
        self.assertIn(["Orders", "Primary Key"], constraints)
        self.assertEqual(index_columns, [["Orders", "ByItem", "Item", "TRUE", "0"]])
        self.assertIn(["Orders", "Select", "Clerks"], privileges)
        self.assertEqual(triggers, [["0"]])  # answers, empty: triggers are not defined by SQL yet

        # Ann sees only the table granted to her role, and only the grants that reach her.
        (tables, columns, indexes, index_columns, constraints, privileges, triggers, keys, owners, collations,
         defaults, objects, differences) = self.query(INFORMATION, "Ann", "ann-secret")
        self.assertEqual(tables, [["Orders"]])
        self.assertEqual([row[2] for row in objects], ["Orders"])
        self.assertEqual({row[0] for row in columns}, {"Orders"})
        self.assertEqual({row[0] for row in indexes}, {"Orders"})
        self.assertEqual(privileges, [["Orders", "Select", "Clerks"]])

    def test_configuration_tables_per_user(self):
        os.makedirs(os.path.join(self.folder, "backups"), exist_ok=True)
        with open(os.path.join(self.folder, "backups", "note.txt"), "w") as note:
            note.write("twelve bytes")
        (users, grants, roles, databases, stores, type_count, types, collations, log_count,
         job_count, statistics, modules, server_sessions, _store, files) = self.query(CONFIGURATION)
        self.assertEqual(statistics, [["1"]])
        self.assertEqual(modules, [["0"]])  # the configuration keeps no modules yet
        self.assertEqual(server_sessions, [["0"]])  # no engine server in this process
        self.assertEqual(files, [["note.txt", "12"]])
        names = [row[0] for row in users]
        self.assertIn("Administrator", names)
        self.assertIn("Ann", names)
        self.assertTrue(all(row[1] == "NULL" for row in users), users)
        self.assertEqual(grants, [["Clerks", "Ann"], ["Public", "Ann"]])
        self.assertEqual(roles, [["Clerks"]])
        shop = [row for row in databases if row[0] == "Shop"]
        self.assertEqual(len(shop), 1)
        self.assertTrue(shop[0][1].endswith("shop"), shop)
        self.assertIn(shop[0][3], ("ANSI", "Unicode"))
        self.assertGreater(float(shop[0][4]), 0)
        self.assertFalse(any(row[0] in ("Configuration", "__Cursor__Cache") for row in databases), databases)
        backups = [row for row in stores if row[0] == "Backups"]
        self.assertEqual(backups[0][1], "Local")
        self.assertTrue(backups[0][2].endswith("backups"), backups)
        self.assertFalse(any(row[0] == "__Temp_Files" for row in stores), stores)
        self.assertEqual(type_count, [["34"]])
        self.assertEqual(sorted(types), [["Char", "0"], ["Integer", "4"], ["Interval MSecond", "8"]])
        self.assertIn(collations[0][0], ("ANSI", "UNI"))
        self.assertGreater(int(log_count[0][0]), 0)

        # Ann: her own user row, her roles, no path, no log, no jobs; the tables for administrators are empty.
        (users, grants, roles, databases, stores, type_count, types, collations, log_count,
         job_count, statistics, modules, server_sessions, _store, files) = self.query(
            CONFIGURATION, "Ann", "ann-secret")
        self.assertEqual(statistics, [["0"]])  # file paths: administrators only
        self.assertEqual(files, [["note.txt", "12"]])  # the store is granted to her role
        self.assertEqual(users, [["Ann", "NULL"]])
        self.assertEqual(grants, [["Clerks", "Ann"], ["Public", "Ann"]])
        self.assertEqual(roles, [["Clerks"]])
        self.assertTrue(all(row[1] == "NULL" for row in databases), databases)
        self.assertTrue(all(row[2] == "NULL" for row in stores), stores)
        self.assertEqual(type_count, [["34"]])
        self.assertEqual(log_count, [["0"]])
        self.assertEqual(job_count, [["0"]])


VIEWS_SETUP = """
CREATE DATABASE Shop PATH 'shop';
CREATE USER Ann PASSWORD 'ann-secret';
GRANT CREATE ON DATABASE Shop TO Ann;
.database Shop
CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Item VARCHAR(20), Qty INTEGER);
INSERT INTO Orders (ID, Item, Qty) VALUES (1, 'pen', 3), (2, 'ink', 1), (3, 'pen', 2), (4, 'nib', 5);
CREATE VIEW Big AS SELECT ID, Item, Qty FROM Orders WHERE Qty > 1 WITH CHECK OPTION;
CREATE VIEW ItemCounts AS SELECT Item, COUNT(*) AS N FROM Orders GROUP BY Item DESCRIPTION 'orders per item';
CREATE INDEX ByCount ON ItemCounts (N DESC, Item);
REVOKE ALL PRIVILEGES ON VIEW ItemCounts FROM Public;
.connect Ann ann-secret
.database Shop
CREATE VIEW Mine AS SELECT ID FROM Orders;
"""

VIEWS = """
.database Shop
SELECT Name, "Definition", Updateable, WithCheck, CreateSQL IS NULL, DropSQL, Description FROM Information.Views ORDER BY Name;
SELECT ViewName, Name, Type, "Length", OrdinalPos FROM Information.ViewColumns ORDER BY ViewName, OrdinalPos;
SELECT ViewName, Name, Type, DropSQL FROM Information.ViewIndexes;
SELECT ViewName, IndexName, "ColumnName", "Descending", OrdinalPos FROM Information.ViewIndexColumns ORDER BY OrdinalPos;
SELECT Name, Privilege, GrantedTo FROM Information.ViewPrivileges WHERE Privilege = 'Select' AND GrantedTo IN ('Public', 'Ann') ORDER BY Name, GrantedTo;
SELECT COUNT(*) FROM Information.TemporaryViews;
SELECT COUNT(*) FROM Information.Procedures;
SELECT COUNT(*) FROM Information.FunctionParams;
SELECT Name, Type, DependentName, DependentType FROM Information.Dependencies ORDER BY DependentName;
"""


class HLVViewSystemTablesTest(unittest.TestCase):
    """The view tables: a view's definition and creation text show only to administrators and its owner."""

    def test_views_per_user(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, VIEWS_SETUP)
            self.assertEqual(code, 0, out + err)
            self.assertIn("-- The index ByCount was created successfully", out)

            def query(user=None, password=None):
                code, out, err = run_script(folder, VIEWS, user, env_password=password)
                self.assertEqual(code, 0, out + err)
                return [rows(lines) for text, lines in answers(out) if not text.startswith(".")]

            views, columns, indexes, index_columns, privileges, temporary, procedures, params, dependencies = query()
            self.assertEqual(views, [
                ["Big", "SELECT ID, Item, Qty FROM Orders WHERE Qty > 1", "TRUE", "TRUE", "FALSE", 'DROP VIEW "Big"',
                 "NULL"],
                ["ItemCounts", "SELECT Item, COUNT(*) AS N FROM Orders GROUP BY Item", "FALSE", "FALSE", "FALSE",
                 'DROP VIEW "ItemCounts"', "orders per item"],
                ["Mine", "SELECT ID FROM Orders", "TRUE", "FALSE", "FALSE", 'DROP VIEW "Mine"', "NULL"]])
            self.assertEqual(columns, [
                ["Big", "ID", "Integer", "NULL", "1"], ["Big", "Item", "VarChar", "20", "2"],
                ["Big", "Qty", "Integer", "NULL", "3"], ["ItemCounts", "Item", "VarChar", "20", "1"],
                ["ItemCounts", "N", "Integer", "NULL", "2"], ["Mine", "ID", "Integer", "NULL", "1"]])
            self.assertEqual(indexes, [["ItemCounts", "ByCount", "Index", 'DROP INDEX "ByCount" FROM "ItemCounts"']])
            self.assertEqual(index_columns, [["ItemCounts", "ByCount", "N", "TRUE", "0"],
                                             ["ItemCounts", "ByCount", "Item", "FALSE", "1"]])
            self.assertEqual(privileges, [["Big", "Select", "Public"], ["Mine", "Select", "Ann"],
                                          ["Mine", "Select", "Public"]])
            self.assertEqual((temporary, procedures, params), ([["0"]], [["0"]], [["0"]]))
            # A table is depended on by the views that read it.
            self.assertEqual(dependencies, [["Orders", "Table", "Big", "View"],
                                            ["Orders", "Table", "ItemCounts", "View"],
                                            ["Orders", "Table", "Mine", "View"]])

            # Ann owns Mine only: the others' definitions and creation texts are NULL for her, their other
            # columns filled; a view she may not read is not listed at all.
            views, columns, indexes, index_columns, privileges, temporary, procedures, params, dependencies = query(
                "Ann", "ann-secret")
            self.assertEqual(views, [
                ["Big", "NULL", "TRUE", "TRUE", "TRUE", "NULL", "NULL"],
                ["Mine", "SELECT ID FROM Orders", "TRUE", "FALSE", "FALSE", 'DROP VIEW "Mine"', "NULL"]])
            self.assertEqual({row[0] for row in columns}, {"Big", "Mine"})
            self.assertEqual((indexes, index_columns), ([], []))
            self.assertEqual([row[2] for row in dependencies], ["Big", "Mine"])
            self.assertEqual(privileges, [["Big", "Select", "Public"], ["Mine", "Select", "Ann"],
                                          ["Mine", "Select", "Public"]])


if __name__ == "__main__":
    unittest.main()
