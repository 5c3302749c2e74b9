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
        tables, columns, indexes, index_columns, constraints, privileges, triggers = self.query(INFORMATION)
        self.assertEqual(tables, [["Orders"], ["Salaries"]])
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
        tables, columns, indexes, index_columns, constraints, privileges, triggers = self.query(
            INFORMATION, "Ann", "ann-secret")
        self.assertEqual(tables, [["Orders"]])
        self.assertEqual({row[0] for row in columns}, {"Orders"})
        self.assertEqual({row[0] for row in indexes}, {"Orders"})
        self.assertEqual(privileges, [["Orders", "Select", "Clerks"]])

    def test_configuration_tables_per_user(self):
        (users, grants, roles, databases, stores, type_count, types, collations, log_count,
         job_count) = self.query(CONFIGURATION)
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
         job_count) = self.query(CONFIGURATION, "Ann", "ann-secret")
        self.assertEqual(users, [["Ann", "NULL"]])
        self.assertEqual(grants, [["Clerks", "Ann"], ["Public", "Ann"]])
        self.assertEqual(roles, [["Clerks"]])
        self.assertTrue(all(row[1] == "NULL" for row in databases), databases)
        self.assertTrue(all(row[2] == "NULL" for row in stores), stores)
        self.assertEqual(type_count, [["34"]])
        self.assertEqual(log_count, [["0"]])
        self.assertEqual(job_count, [["0"]])


if __name__ == "__main__":
    unittest.main()
