#!/usr/bin/env python3
"""End-to-end test of procedural SQL through hlvsql --run: scripts with declarations, loops, exceptions, dynamic
statements, cursors in every fetch direction, transactions and USE run against a database made by SQL; their output
parameters and returned cursor are printed; errors come with their line and column."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_hlvsql_admin import answers, run_script  # noqa: E402

SCRIPT = """
CREATE DATABASE Shop PATH 'shop';
CREATE DATABASE Other PATH 'other';
.database Shop
CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER);
SCRIPT (OUT Total INTEGER, OUT Trace VARCHAR(200))
BEGIN
  DECLARE I INTEGER DEFAULT 1;
  DECLARE Names VARCHAR(10) ARRAY[4] DEFAULT 'x';
  DECLARE Ins STATEMENT;
  DECLARE N VARCHAR(20);
  DECLARE Q INTEGER;
  DECLARE C SENSITIVE CURSOR FOR S;
  SET Names[1] = 'pen', Names[2] = 'ink', Names[3] = 'nib', Names[4] = 'pad';
  PREPARE Ins FROM 'INSERT INTO Items VALUES (?, ?, ?)';
  START TRANSACTION;
  WHILE I <= 4 DO
    EXECUTE Ins USING I, Names[I], I * 5;
    SET I = I + 1;
  END WHILE;
  COMMIT;
  START TRANSACTION;
  EXECUTE IMMEDIATE 'DELETE FROM Items';
  ROLLBACK;
  EXECUTE IMMEDIATE 'SELECT SUM(Qty) INTO ? FROM Items' USING Total;
  PREPARE S FROM 'SELECT Name, Qty FROM Items ORDER BY ID';
  OPEN C;
  SET Trace = '';
  FETCH LAST FROM C INTO N; SET Trace = Trace || N || ' ';
  FETCH PRIOR FROM C INTO N; SET Trace = Trace || N || ' ';
  FETCH FIRST FROM C INTO N; SET Trace = Trace || N || ' ';
  FETCH NEXT FROM C INTO N; SET Trace = Trace || N || ' ';
  FETCH ABSOLUTE 4 FROM C INTO N; SET Trace = Trace || N || ' ';
  FETCH RELATIVE -2 FROM C ('Qty') INTO Q; SET Trace = Trace || CAST(Q AS VARCHAR(5));
  CLOSE C;
  BEGIN
    RAISE ERROR CODE 10050 MESSAGE 'caught';
  EXCEPTION
    SET Trace = Trace || ' ' || ERRORMSG() || ' ' || CAST(ERRORCODE() AS VARCHAR(6));
  END;
  USE Other;
  EXECUTE IMMEDIATE 'CREATE TABLE Notes (Txt VARCHAR(10))';
  USE;
END;
SCRIPT
BEGIN
  DECLARE C CURSOR WITH RETURN FOR S;
  PREPARE S FROM 'SELECT ID, Name FROM Items WHERE Qty > 10 ORDER BY ID';
  OPEN C;
END;
SCRIPT
BEGIN
  DECLARE X INTEGER;
  SET X = 'text';
END;
SCRIPT
BEGIN
  RAISE ERROR CODE 10077 MESSAGE 'not handled';
END;
SCRIPT (OUT Flow VARCHAR(200))
BEGIN
  DECLARE I INTEGER DEFAULT 0;
  SET Flow = '';
  L1: LOOP
    SET I = I + 1;
    IF I = 2 THEN
      ITERATE L1;
    ELSEIF I > 4 THEN
      LEAVE L1;
    END IF;
    CASE I
      WHEN 1 THEN SET Flow = Flow || 'one ';
      ELSE SET Flow = Flow || 'n' || CAST(I AS VARCHAR(3)) || ' ';
    END CASE;
  END LOOP L1;
  REPEAT
    SET I = I - 1;
  UNTIL I <= 2 END REPEAT;
  BEGIN
    SET Flow = Flow || 'r' || CAST(I AS VARCHAR(3));
    RAISE ERROR CODE 10001 MESSAGE 'x';
  FINALLY
    SET Flow = Flow || ' finally';
  END;
EXCEPTION
  SET Flow = Flow || ' caught ' || ERRORMSG();
END;
.database Other
SELECT Txt FROM Notes;
"""


class HLVSQLScriptsTest(unittest.TestCase):
    def test_scripts_run_from_hlvsql(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, SCRIPT)
            self.assertEqual(code, 1, out + err)  # the two failing scripts
            steps = answers(out)
            scripts = [lines for text, lines in steps if text.startswith("SCRIPT")]
            self.assertEqual(len(scripts), 5, out)
            first = scripts[0]
            self.assertFalse(any(line.startswith("ERROR") for line in first), first)
            self.assertIn("-- Total = 50", first)
            self.assertIn("-- Trace = pad nib pen ink pad 10 caught 10050", first)
            self.assertEqual(scripts[1][-4:], ["ID\tName", "3\tnib", "4\tpad", "-- 2 row(s)"])
            self.assertTrue(scripts[2][-1].startswith("ERROR"), scripts[2])
            self.assertIn("line 4 and column", scripts[2][-1])
            self.assertTrue(scripts[3][-1].startswith("ERROR not handled"), scripts[3])
            self.assertEqual(scripts[4][-1], "-- Flow = one n3 n4 r2 finally caught x")
            self.assertEqual(dict(steps)["SELECT Txt FROM Notes"], ["Txt", "-- 0 row(s)"])

    def test_triggers_by_sql_and_the_rights_they_run_with(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, TRIGGERS)
            steps = answers(out)
            result = dict(steps)
            self.assertEqual(code, 1, out + err)  # Bob's trigger is refused
            for text, lines in steps:
                if not text.startswith("CREATE TRIGGER Sneak"):
                    self.assertFalse(any(line.startswith("ERROR") for line in lines), (text, lines, out))
            self.assertEqual(result["SELECT ID, Qty FROM Items ORDER BY ID"],
                             ["ID\tQty", "1\t10", "2\t0", "101\t3", "-- 3 row(s)"])
            self.assertEqual(result["SELECT Txt FROM Audit ORDER BY Txt"],
                             ["Txt", "delete 3", "insert 1", "insert 101", "insert 2", "insert 3", "update 1 5->10",
                              "-- 6 row(s)"])
            refused = [lines for text, lines in steps if text.startswith("CREATE TRIGGER Sneak")][0]
            self.assertIn("#503", refused[-1])
            self.assertIn("Only the owner of the table Items may create triggers on it", refused[-1])


    def test_stored_procedures_and_functions(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_script(folder, ROUTINES)
            steps = answers(out)
            result = dict(steps)
            self.assertEqual(code, 1, out + err)  # Bob's direct read and his call without EXECUTE are refused
            refused = {"SELECT SUM(Amount) FROM Salaries", "CALL Raise(1)"}
            for text, lines in steps:
                if text not in refused:
                    self.assertFalse(any(line.startswith("ERROR") for line in lines), (text, lines, out))
            self.assertEqual(result["CALL AddTo(5, NULL, 10)"], ["-- B = 10", "-- C = 15"])
            self.assertEqual(result["CALL Fact(10)"], ["-- Result = 3628800"])
            self.assertEqual(result["SELECT Name, Twice(Qty) AS Q FROM Items WHERE Twice(Qty) > 10 ORDER BY ID"],
                             ["Name\tQ", "ink\t14", "pad\t40", "-- 2 row(s)"])
            self.assertEqual(result["CALL Above(6)"], ["ID\tName", "2\tink", "3\tpad", "-- 2 row(s)"])
            caller = [lines for text, lines in steps if text.startswith("SCRIPT")][0]
            self.assertEqual(caller[-1], "-- Trace = 10,15 120")
            self.assertEqual(result["CALL Total(NULL)"], ["-- T = 300"])
            self.assertTrue(result["SELECT SUM(Amount) FROM Salaries"][-1].startswith("ERROR"))
            self.assertIn("#503", result["CALL Raise(1)"][-1])

TRIGGERS = """
CREATE DATABASE Shop PATH 'shop';
CREATE USER Bob PASSWORD 'bob-secret';
.database Shop
CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Qty INTEGER);
CREATE TABLE Audit (Txt VARCHAR(40));
CREATE TRIGGER NoNegative BEFORE INSERT ON Items WHEN NEWROW.Qty < 0
BEGIN
  SET NEWROW.Qty = 0;
END;
CREATE TRIGGER Logged AFTER ALL ON Items
BEGIN
  IF OPERATION() = 'Insert' THEN
    EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'insert ' || CAST(NEWROW.ID AS VARCHAR(5));
  ELSEIF OPERATION() = 'Update' THEN
    EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'update ' || CAST(NEWROW.ID AS VARCHAR(5)) || ' ' ||
      CAST(OLDROW.Qty AS VARCHAR(5)) || '->' || CAST(NEWROW.Qty AS VARCHAR(5));
  ELSE
    EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING 'delete ' || CAST(OLDROW.ID AS VARCHAR(5));
  END IF;
END;
INSERT INTO Items VALUES (1, 5), (2, -4), (3, 7);
UPDATE Items SET Qty = 10 WHERE ID = 1;
DELETE FROM Items WHERE ID = 3;
CREATE TRIGGER Renumber ERROR INSERT ON Items
BEGIN
  IF ERRORCODE() = 1004 THEN
    SET NEWROW.ID = NEWROW.ID + 100;
    RETRY;
  END IF;
END;
INSERT INTO Items VALUES (1, 3);
SELECT ID, Qty FROM Items ORDER BY ID;
SELECT Txt FROM Audit ORDER BY Txt;
GRANT CREATE, SELECT ON TABLE Items TO Bob;
.connect Bob bob-secret
.database Shop
CREATE TRIGGER Sneak AFTER INSERT ON Items BEGIN EXECUTE IMMEDIATE 'DELETE FROM Audit'; END;
"""


ROUTINES = """
CREATE DATABASE Shop PATH 'shop';
CREATE USER Bob PASSWORD 'bob-secret';
.database Shop
CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER);
INSERT INTO Items VALUES (1, 'pen', 5), (2, 'ink', 7), (3, 'pad', 20);
CREATE TABLE Salaries (Name VARCHAR(20), Amount INTEGER);
INSERT INTO Salaries VALUES ('Ann', 100), ('Bob', 200);
REVOKE ALL PRIVILEGES ON TABLE Salaries FROM Public;
CREATE PROCEDURE AddTo (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER)
BEGIN
  SET B = A * 2;
  SET C = C + A;
END;
CREATE FUNCTION Fact (IN N INTEGER) RETURNS INTEGER
BEGIN
  DECLARE Mine, R INTEGER;
  SET Mine = N;
  IF N <= 1 THEN
    SET R = 1;
  ELSE
    SET R = Fact(N - 1) * Mine;
  END IF;
  RETURN R;
END;
CREATE FUNCTION Twice (IN V INTEGER) RETURNS INTEGER BEGIN RETURN V * 2; END;
CREATE PROCEDURE Above (IN Least INTEGER)
BEGIN
  DECLARE C CURSOR WITH RETURN FOR S;
  PREPARE S FROM 'SELECT ID, Name FROM Items WHERE Qty > ? ORDER BY ID';
  OPEN C USING Least;
END;
CREATE PROCEDURE Total (OUT T INTEGER)
BEGIN
  EXECUTE IMMEDIATE 'SELECT SUM(Amount) INTO ? FROM Salaries' USING T;
END;
CREATE PROCEDURE Raise (IN Pct INTEGER)
BEGIN
  EXECUTE IMMEDIATE 'UPDATE Salaries SET Amount = Amount + Amount * ? / 100' USING Pct;
END;
REVOKE ALL PRIVILEGES ON PROCEDURE Raise FROM Public;
GRANT EXECUTE ON PROCEDURE Total TO Bob;
CALL AddTo(5, NULL, 10);
CALL Fact(10);
SELECT Name, Twice(Qty) AS Q FROM Items WHERE Twice(Qty) > 10 ORDER BY ID;
CALL Above(6);
SCRIPT (OUT Trace VARCHAR(40))
BEGIN
  DECLARE X INTEGER;
  DECLARE Y INTEGER DEFAULT 10;
  CALL AddTo(5, X, Y);
  CALL Above(0);
  SET Trace = CAST(X AS VARCHAR(5)) || ',' || CAST(Y AS VARCHAR(5)) || ' ' || CAST(Fact(5) AS VARCHAR(5));
END;
.connect Bob bob-secret
.database Shop
CALL Total(NULL);
SELECT SUM(Amount) FROM Salaries;
CALL Raise(1);
"""


if __name__ == "__main__":
    unittest.main()
