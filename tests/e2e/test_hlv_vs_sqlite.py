#!/usr/bin/env python3
"""Differential test of the SQL engine against SQLite: one seeded data set of three tables (NULLs, duplicates, mixed
case, trailing spaces) is loaded into a database through hlvsql --run and into Python's sqlite3; then the checked-in
corpus (hlv_vs_sqlite_corpus.txt: joins, WHERE forms, grouping and aggregates, DISTINCT, set operations, ORDER BY,
subqueries, CASE/COALESCE/NULLIF, string functions) and a seeded generator of WHERE predicates run in both, and the
answers must agree: as multisets, and in order where the query's ORDER BY fixes it. Where the two dialects differ
on purpose, or where the engine has a known fault, the entry names its row of DIVERGENCES."""

import math
import os
import random
import re
import sqlite3
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")
CORPUS = os.path.join(os.path.dirname(__file__), "hlv_vs_sqlite_corpus.txt")
SEED = 20261215
GENERATED_PREDICATES = 240

# Every known difference, with its reason. A corpus entry names the rows that explain it: for a "dialect" row the
# entry gives SQLite's form of the same question (line S) or a model answer; an "engine fault, reported" row marks
# an entry whose answer is known to be wrong (it is run and reported, and the test notes when it starts to agree).
DIVERGENCES = {
    "intdiv": ("dialect", "integer / integer gives a FLOAT in the engine (7 / 2 = 3.5); SQLite truncates",
               "the SQLite side divides 1.0 * a by b"),
    "nullin": ("dialect", "NULL items of an IN list are skipped (2 IN (1, NULL) is FALSE, NOT IN TRUE); SQLite "
               "answers NULL", "the SQLite side leaves the NULL items out"),
    "trailing": ("dialect", "text comparison ignores trailing spaces ('a ' = 'a'); SQLite compares them",
                 "the SQLite side compares RTRIM of both"),
    "range": ("dialect", "RANGE m TO n (1-based positions) in place of LIMIT/OFFSET",
              "the SQLite side is LIMIT n - m + 1 OFFSET m - 1"),
    "setall": ("dialect", "INTERSECT ALL and EXCEPT ALL exist in the engine, not in SQLite; INTERSECT ALL keeps every "
               "row of the left operand that has a match on the right (duplicates included: 1, 1 INTERSECT ALL 1 is "
               "1, 1, where standard SQL gives 1); EXCEPT ALL takes one left row away for each right row",
               "the answer comes from a multiset model over SQLite's rows of the two operands"),
    "atomicity": ("dialect", "statement atomicity: none found; in both engines a statement one of whose rows is "
                  "refused (a key collision met row by row) fails whole and leaves every row as it was",
                  "nothing to rewrite: test_changes_are_whole_statements checks it on both"),
    "nullliteral": ("dialect", "an untyped NULL is refused as an operand of =, BETWEEN and IN (error 700); a typed "
                    "CAST(NULL AS type) is accepted", "our side writes CAST(NULL AS type)"),
    "crossjoin": ("dialect", "a cross join is written FROM A, B (no CROSS JOIN words)", "the SQLite side says CROSS JOIN"),
    "trim": ("dialect", "TRIM names its side and character: TRIM(BOTH ' ' FROM x); ALLTRIM, LTRIM and RTRIM take x alone",
             "the SQLite side is TRIM(x), LTRIM(x, c)"),
    "replace": ("dialect", "REPLACE(search, replacement, text): the text comes last",
                "the SQLite side is REPLACE(text, search, replacement)"),
    "concat": ("dialect", "+ on texts concatenates", "the SQLite side uses ||"),
    "like": ("dialect", "LIKE is case-sensitive", "SQLite runs with PRAGMA case_sensitive_like = ON"),
    "length": ("dialect", "LENGTH(NULL) is 0", "the SQLite side is IFNULL(LENGTH(x), 0)"),
    "pos": ("dialect", "POS(part, text) gives 0 for a NULL argument", "the SQLite side is IFNULL(INSTR(text, part), 0)"),
    "substring": ("dialect", "SUBSTRING(t FROM i FOR n) in place of SUBSTR(t, i, n)", "the SQLite side is SUBSTR"),
    "withdata": ("dialect", "CREATE TABLE ... AS query ends with WITH DATA (or WITH NO DATA)",
                 "the SQLite side leaves the words out"),
    "computed": ("dialect", "a column worked out at each read is COMPUTED ALWAYS AS expr",
                 "the SQLite side is GENERATED ALWAYS AS (expr) VIRTUAL"),
    "avg": ("dialect", "AVG has the type of its operand: AVG of an INTEGER column is the sum divided by the count, "
            "truncated (AVG of 1 and 2 is 1); SQLite answers a REAL", "the SQLite side is CAST(AVG(x) AS INTEGER)"),
}

NUMBER = re.compile(r"^-?\d+(\.\d+)?([eE][-+]?\d+)?$")


def normal(value):
    """One cell in a form both engines' answers share: numbers by value, Booleans as 1/0, NULL, else the text."""
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return normal(int(value))
    if isinstance(value, (int, float)):
        number = float(value)
        if number == 0:
            number = 0.0
        return "%.9g" % number
    if value in ("TRUE", "FALSE"):
        return normal(value == "TRUE")
    if NUMBER.match(value):
        return normal(float(value))
    return value


def ordered(text):
    """Whether the outermost query has an ORDER BY (outside parentheses), so its rows must come in that order."""
    depth = 0
    for i, ch in enumerate(text):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0 and text.upper().startswith("ORDER BY", i):
            return True
    return False


# The data set: generated once from the seed, as rows of each table.
def data_set(seed):
    r = random.Random(seed)
    names = ["Ann", "ann", "ANN", "Bob", "bob ", "Carl", "Dora", "Eve", "eve", "Fay", "Gus", "Hal", "Ida", "Al",
             "Bea", None]
    depts = ["Eng", "eng", "Ops", "Sales", "HR", None]
    regions = ["North", "north", "South", "East", "West ", None]
    emp = []
    for i in range(1, 41):
        emp.append((i, r.choice(names), r.choice(depts), r.choice([None] + list(range(10, 100, 5))),
                    r.choice([None, 0.5, 1.25, 2.0, 2.5, 3.75, 10.0]), r.choice([None, None] + list(range(1, 9)))))
    dept = [("Eng", "Engineering", 3), ("eng", "engineering (old)", 3), ("Ops", "Operations", 1),
            ("Sales", "Sales and Marketing", 2), ("Legal", "Legal", None), (None, "Unassigned", 0),
            ("Sales", "Sales (copy)", 2)]
    sale = []
    for i in range(1, 61):
        sale.append((i, r.choice([None] + list(range(1, 46))), r.choice([None] + list(range(-5, 200, 7))),
                     r.choice(regions)))
    return {"Emp": emp, "Dept": dept, "Sale": sale}


TABLES = [
    ("Emp", "ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Dept VARCHAR(10), Salary INTEGER, Rate FLOAT, "
            "Mgr INTEGER", "ID INTEGER NOT NULL PRIMARY KEY, Name TEXT, Dept TEXT, Salary INTEGER, Rate REAL, "
            "Mgr INTEGER", ["ID", "Name", "Dept", "Salary", "Rate", "Mgr"]),
    ("Dept", "Code VARCHAR(10), Title VARCHAR(30), Level INTEGER", "Code TEXT, Title TEXT, Level INTEGER",
     ["Code", "Title", "Level"]),
    ("Sale", "ID INTEGER NOT NULL PRIMARY KEY, EmpID INTEGER, Amount INTEGER, Region VARCHAR(10)",
     "ID INTEGER NOT NULL PRIMARY KEY, EmpID INTEGER, Amount INTEGER, Region TEXT", ["ID", "EmpID", "Amount",
                                                                                   "Region"]),
]


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    return repr(value)


def load_script(data):
    lines = ["CREATE DATABASE Diff PATH 'diff';", ".database Diff"]
    for name, ours, _, columns in TABLES:
        lines.append(f"CREATE TABLE {name} ({ours});")
        for row in data[name]:
            lines.append(f"INSERT INTO {name} ({', '.join(columns)}) VALUES ({', '.join(map(literal, row))});")
    return lines


def parse_corpus(path):
    """Entries of the corpus: blocks of lines 'Q query', optional 'S SQLite's form', optional 'D key key ...',
    optional 'M model-name' (answer computed from SQLite's rows), separated by blank lines; '#' starts a comment."""
    entries, entry = [], {}
    with open(path, encoding="utf-8") as corpus:
        for number, raw in enumerate(corpus, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if entry:
                    entries.append(entry)
                entry = {}
                continue
            kind, _, rest = line.partition(" ")
            if kind == "Q":
                entry = {"line": number, "q": rest, "s": rest, "d": []}
            elif kind == "S":
                entry["s"] = rest
            elif kind == "D":
                entry["d"] = rest.split()
            elif kind == "M":
                entry["m"] = rest
            else:
                raise ValueError(f"{path}:{number}: unknown line {line!r}")
    if entry:
        entries.append(entry)
    return entries


class TPredicates:
    """Seeded WHERE predicates over Emp, each written in both dialects (the DIVERGENCES rows apply)."""

    def __init__(self, seed):
        self.r = random.Random(seed)

    def number(self):
        r = self.r
        column = r.choice(["ID", "Salary", "Mgr", "Rate", "Salary", "ID + Mgr", "Salary - 3 * Mgr"])
        if r.random() < 0.1:
            return "Salary / Mgr", "1.0 * Salary / Mgr"
        return column, column

    def constant(self, column):
        r = self.r
        if "Rate" in column:
            return r.choice(["0.5", "1.25", "2.0", "3", "10"])
        return str(r.randint(-5, 100))

    def text(self):
        r = self.r
        column = r.choice(["Name", "Dept", "Name", "UPPER(Name)", "LOWER(Dept)", "TRIM(BOTH ' ' FROM Name)"])
        return column, column.replace("BOTH ' ' FROM ", "")

    def atom(self):
        r = self.r
        form = r.randrange(8)
        if form <= 1:
            (a, la), op = self.number(), r.choice(["=", "<>", "<", "<=", ">", ">="])
            c = self.constant(a)
            if r.random() < 0.3:
                (b, lb) = self.number()
                return f"{a} {op} {b}", f"{la} {op} {lb}"
            return f"{a} {op} {c}", f"{la} {op} {c}"
        if form == 2:
            (a, la), op = self.text(), r.choice(["=", "<>", "<", ">="])
            c = literal(r.choice(["Ann", "ann", "Bob", "bob ", "Eng", "Ops ", "Eve", "D", "", "Sales"]))
            return f"{a} {op} {c}", f"RTRIM({la}) {op} RTRIM({c})"
        if form == 3:
            (a, la) = self.number()
            lo, hi = sorted([r.randint(-5, 100), r.randint(-5, 100)])
            neg = r.choice(["", "NOT "])
            return f"{a} {neg}BETWEEN {lo} AND {hi}", f"{la} {neg}BETWEEN {lo} AND {hi}"
        if form == 4:
            (a, la) = self.number()
            items = [str(r.randint(0, 60)) for _ in range(r.randint(1, 5))]
            with_null = r.random() < 0.3
            neg = r.choice(["", "NOT "])
            ours = ", ".join(items + (["CAST(NULL AS INTEGER)"] if with_null else []))
            return f"{a} {neg}IN ({ours})", f"{la} {neg}IN ({', '.join(items)})"
        if form == 5:
            (a, la) = self.text()
            pattern = literal(r.choice(["A%", "a%", "%n", "%n%", "_o%", "B__", "%", "E_e", "%s", "%l "]))
            neg = r.choice(["", "NOT "])
            return f"{a} {neg}LIKE {pattern}", f"{la} {neg}LIKE {pattern}"
        if form == 6:
            column = r.choice(["Name", "Dept", "Salary", "Rate", "Mgr"])
            neg = r.choice(["", "NOT "])
            return f"{column} IS {neg}NULL", f"{column} IS {neg}NULL"
        (a, la) = self.number()
        return f"COALESCE({a}, 0) > 40", f"COALESCE({la}, 0) > 40"

    def predicate(self, depth):
        r = self.r
        if depth <= 0 or r.random() < 0.3:
            return self.atom()
        form = r.randrange(3)
        if form == 0:
            (a, la), (b, lb) = self.predicate(depth - 1), self.predicate(depth - 1)
            op = r.choice(["AND", "OR"])
            return f"({a}) {op} ({b})", f"({la}) {op} ({lb})"
        if form == 1:
            a, la = self.predicate(depth - 1)
            return f"NOT ({a})", f"NOT ({la})"
        a, la = self.predicate(depth - 1)
        bound = r.randint(0, 30)
        return f"({a}) AND ID > {bound}", f"({la}) AND ID > {bound}"


def multiset_model(name, left, right):
    """INTERSECT ALL and EXCEPT ALL over two row lists, as the engine defines them (the 'setall' row of
    DIVERGENCES)."""
    counts = {}
    for row in right:
        counts[row] = counts.get(row, 0) + 1
    out = []
    for row in left:
        have = counts.get(row, 0)
        if name == "intersect_all" and have > 0:
            out.append(row)
        elif name == "except_all":
            if have > 0:
                counts[row] = have - 1
            else:
                out.append(row)
    return out


def generated_entries():
    """The seeded WHERE predicates as entries: rows of Emp, or COUNT and SUM over them."""
    gen = TPredicates(SEED)
    entries = []
    for i in range(GENERATED_PREDICATES):
        ours, lite = gen.predicate(1 + i % 3)
        select = "COUNT(*), SUM(Salary)" if i % 4 == 3 else "ID, Name"
        entries.append({"q": f"SELECT {select} FROM Emp WHERE {ours}", "s": f"SELECT {select} FROM Emp WHERE {lite}",
                        "d": []})
    return entries


# Statements that change rows, run in order after the queries (in both engines on the same data): after each, the
# table it changed must hold the same rows, and a statement refused midway changes nothing in either engine.
# (ours, SQLite's form or None, table, divergences)
CHANGES = [
    ("UPDATE Emp SET Salary = Salary + 1 WHERE Dept = 'Eng'", None, "Emp", []),
    ("DELETE FROM Sale WHERE Amount < 0 OR Region IS NULL", None, "Sale", []),
    ("INSERT INTO Dept (Code, Title, Level) VALUES ('QA', 'Quality', 4)", None, "Dept", []),
    # 58 -> 59 collides with the row 59 not yet moved: both engines refuse the whole statement.
    ("UPDATE Sale SET ID = ID + 1 WHERE ID >= 58", None, "Sale", ["atomicity"]),
    ("UPDATE Emp SET Mgr = Mgr * 2, Salary = Mgr WHERE ID > 30", None, "Emp", []),
    ("UPDATE Sale SET Region = UPPER(Region), Amount = -Amount WHERE EmpID IN (SELECT ID FROM Emp WHERE Mgr = 2)",
     None, "Sale", []),
    # Keys moved past the rows the walk has not reached yet.
    ("UPDATE Sale SET ID = ID + 100 WHERE ID <= 3", None, "Sale", []),
    # Tables defined by SQL with CHECK and FOREIGN KEY constraints (SQLite with foreign_keys on): both engines take
    # the same rows and refuse the same statements whole.
    ("CREATE TABLE Part (Code INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20) UNIQUE, Qty INTEGER CHECK (Qty >= 0))",
     None, "Part", []),
    ("INSERT INTO Part VALUES (1, 'bolt', 3), (2, 'nut', 0)", None, "Part", []),
    ("INSERT INTO Part VALUES (3, 'pin', 1), (4, 'cog', -1)", None, "Part", []),
    ("INSERT INTO Part VALUES (3, 'nut', 1)", None, "Part", []),
    ("CREATE TABLE Line (ID INTEGER NOT NULL PRIMARY KEY, Part INTEGER REFERENCES Part (Code) ON DELETE RESTRICT, "
     "Amount INTEGER, CONSTRAINT Positive CHECK (Amount > 0))", None, "Line", []),
    ("INSERT INTO Line VALUES (1, 1, 10), (2, 2, 5)", None, "Line", []),
    ("INSERT INTO Line VALUES (3, 9, 1)", None, "Line", []),
    ("INSERT INTO Line VALUES (3, NULL, 1)", None, "Line", []),
    ("INSERT INTO Line VALUES (4, 1, 0)", None, "Line", []),
    ("DELETE FROM Part WHERE Code = 1", None, "Part", []),
    ("UPDATE Part SET Code = 7 WHERE Code = 2", None, "Part", []),
    ("UPDATE Line SET Part = 9 WHERE ID = 1", None, "Line", []),
    ("DELETE FROM Line WHERE Part = 1", None, "Line", []),
    ("DELETE FROM Part WHERE Code = 1", None, "Part", []),
    ("UPDATE Part SET Qty = Qty - 1", None, "Part", []),
    # Computed columns: worked out from the row at each read, in filters and after the columns they read change.
    ("CREATE TABLE Stock (ID INTEGER NOT NULL PRIMARY KEY, Qty INTEGER, Price INTEGER, "
     "Total INTEGER COMPUTED ALWAYS AS Qty * Price)",
     "CREATE TABLE Stock (ID INTEGER NOT NULL PRIMARY KEY, Qty INTEGER, Price INTEGER, "
     "Total INTEGER GENERATED ALWAYS AS (Qty * Price) VIRTUAL)", "Stock", ["computed"]),
    ("INSERT INTO Stock (ID, Qty, Price) VALUES (1, 2, 5), (2, NULL, 3), (3, 4, 0), (4, 7, 2)", None, "Stock", []),
    ("UPDATE Stock SET Qty = Qty + 1 WHERE Total < 10", None, "Stock", []),
    ("DELETE FROM Stock WHERE Total > 12", None, "Stock", []),
    ("CREATE TABLE Rich AS SELECT ID, Name, Salary FROM Emp WHERE Salary > 60 WITH DATA",
     "CREATE TABLE Rich AS SELECT ID, Name, Salary FROM Emp WHERE Salary > 60", "Rich", ["withdata"]),
]


def is_fault(divergences):
    return any(DIVERGENCES[d][0] == "engine fault, reported" for d in divergences)


class HLVAgainstSQLiteTest(unittest.TestCase):
    """One hlvsql run over the loaded data answers the corpus, the generated queries and the changes in that order;
    SQLite answers each in the same order."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.data = data_set(SEED)
        cls.lite = sqlite3.connect(":memory:")
        cls.lite.execute("PRAGMA case_sensitive_like = ON")
        cls.lite.execute("PRAGMA foreign_keys = ON")
        for name, _, lite, columns in TABLES:
            cls.lite.execute(f"CREATE TABLE {name} ({lite})")
            cls.lite.executemany(f"INSERT INTO {name} VALUES ({', '.join('?' * len(columns))})", cls.data[name])
        cls.corpus = parse_corpus(CORPUS)
        cls.generated = generated_entries()
        changes = []
        for ours, _, table, _ in CHANGES:
            changes += [ours, f"SELECT * FROM {table}"]
        statements = [e["q"] for e in cls.corpus] + [e["q"] for e in cls.generated] + changes
        with tempfile.TemporaryDirectory() as folder:
            cls.answers, cls.load_errors, cls.stderr = run_ours(folder, load_script(cls.data), statements)
        cls.elapsed = time.monotonic() - cls.started
        corpus_end = len(cls.corpus)
        generated_end = corpus_end + len(cls.generated)
        cls.corpus_answers = cls.answers[:corpus_end]
        cls.generated_answers = cls.answers[corpus_end:generated_end]
        cls.change_answers = cls.answers[generated_end:]
        cls.expected = len(statements)
        # SQLite answers the queries before any change runs (the tests may run in any order).
        cls.corpus_lite = [cls.lite_answer(e) for e in cls.corpus]
        cls.generated_lite = [cls.lite_answer(e) for e in cls.generated]

    @classmethod
    def tearDownClass(cls):
        cls.lite.close()

    def setUp(self):
        self.assertEqual(self.load_errors, [])
        self.assertEqual(len(self.answers), self.expected, self.stderr[-2000:])
        # The whole comparison (load, about 350 statements in each engine) stays well inside the test budget.
        self.assertLess(self.elapsed, 150)

    @staticmethod
    def rows_of(lines):
        """Our rows (normal form) from the lines printed for one query, or the error text."""
        if lines and lines[0].startswith("ERROR"):
            return lines[0]
        body = [line for line in lines[1:] if not line.startswith("-- ")]
        return [tuple(normal(cell) for cell in line.split("\t")) for line in body]

    @classmethod
    def lite_rows(cls, text):
        try:
            return [tuple(normal(cell) for cell in row) for row in cls.lite.execute(text).fetchall()]
        except sqlite3.Error as error:
            return f"SQLITE ERROR {error}"

    @classmethod
    def lite_answer(cls, entry):
        if "m" in entry:
            left, right = (cls.lite_rows(part) for part in entry["s"].split(" ||| "))
            return [tuple(row) for row in multiset_model(entry["m"], left, right)]
        return cls.lite_rows(entry["s"])

    def compare(self, entries, answers, lite_answers):
        """(mismatches, entries of a fault row that now agree)."""
        mismatches, healed = [], []
        for entry, lines, lite in zip(entries, answers, lite_answers):
            ours = self.rows_of(lines)
            if isinstance(ours, list) and isinstance(lite, list) and not ordered(entry["q"]):
                ours, lite = sorted(ours), sorted(lite)
            fault = is_fault(entry["d"])
            if ours != lite and not fault:
                mismatches.append((entry.get("line"), entry["q"], ours if isinstance(ours, str) else ours[:6],
                                   lite if isinstance(lite, str) else lite[:6]))
            elif ours == lite and fault:
                healed.append((entry.get("line"), entry["q"]))
        return mismatches, healed

    def test_divergences_are_one_table_with_reasons(self):
        for key, (kind, what, how) in DIVERGENCES.items():
            self.assertIn(kind, ("dialect", "engine fault, reported"), key)
            self.assertTrue(what and how, key)
        used = {d for e in self.corpus for d in e["d"]} | {d for change in CHANGES for d in change[3]}
        self.assertLessEqual(used, set(DIVERGENCES), "an entry names an unknown divergence")

    def test_corpus_agrees_with_sqlite(self):
        self.assertGreater(len(self.corpus), 50)
        mismatches, healed = self.compare(self.corpus, self.corpus_answers, self.corpus_lite)
        for line, text in healed:
            print(f"note: corpus line {line} now agrees with SQLite; its fault row can go: {text}")
        self.assertEqual(mismatches, [], f"{len(mismatches)} of {len(self.corpus)} corpus queries differ")

    def test_generated_predicates_agree_with_sqlite(self):
        mismatches, _ = self.compare(self.generated, self.generated_answers, self.generated_lite)
        self.assertEqual(mismatches[:5], [], f"{len(mismatches)} of {len(self.generated)} generated queries differ")

    def test_changes_are_whole_statements(self):
        mismatches, healed = [], []
        for i, (ours, lite_text, table, divergences) in enumerate(CHANGES):
            answer = self.change_answers[2 * i]
            our_error = bool(answer) and answer[0].startswith("ERROR")
            try:
                with self.lite:
                    self.lite.execute(lite_text or ours)
                lite_error = False
            except sqlite3.Error:
                lite_error = True
            ours_rows = sorted(self.rows_of(self.change_answers[2 * i + 1]))
            lite_rows = sorted(self.lite_rows(f"SELECT * FROM {table}"))
            same = ours_rows == lite_rows and our_error == lite_error
            if not same and not is_fault(divergences):
                mismatches.append((ours, our_error, lite_error, [r for r in ours_rows if r not in lite_rows][:4],
                                   [r for r in lite_rows if r not in ours_rows][:4]))
            elif same and is_fault(divergences):
                healed.append(ours)
            if not same:
                break  # the two states part here
        for text in healed:
            print(f"note: now agrees with SQLite; its fault row can go: {text}")
        self.assertEqual(mismatches, [])


def run_ours(folder, load, statements):
    """Runs the load and then the statements in one hlvsql process over a fresh configuration folder: (the lines
    printed for each statement, error lines of the load, the standard error)."""
    script = "\n".join(load + [s.rstrip(";") + ";" for s in statements]) + "\n"
    env = dict(os.environ)
    env.pop("HLVSQL_PASSWORD", None)
    result = subprocess.run([HLVSQL, "--run", "--config", folder], input=script.encode("utf-8"),
                            capture_output=True, timeout=300, env=env)
    steps = []
    for line in result.stdout.decode("utf-8").splitlines():
        if line.startswith("> ") or line.startswith("."):
            steps.append([])
        elif steps:
            steps[-1].append(line)
    load_errors = [line for lines in steps[:len(load)] for line in lines if line.startswith("ERROR")]
    return steps[len(load):], load_errors, result.stderr.decode("utf-8")


if __name__ == "__main__":
    unittest.main()
