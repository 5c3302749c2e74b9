#!/usr/bin/env python3
"""The ISAM engine's SELECT corpus (tests/osprax/data/osprax_vs_sqlite_corpus.txt) through datasets of a running
cvnsrvr on an ISAM database (engine type 1, whose back-end always asks for live results), against SQLite's answers
over the same generated rows. The database is made by the engine's own SQL (ospsql); each query becomes
the Select command of a dataset, and its rows come back as JSON."""

import datetime
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import unittest

from cvnserver import BUILD_DIR, CvnServer, RecordedServer

PASSWORD = "e2e-admin-isam-sqlite"
OSPSQL = os.path.join(BUILD_DIR, "ospsql")
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "osprax", "data",
                      "osprax_vs_sqlite_corpus.txt")
NAMES = ["ab", "ba", "abc", "x", "yz", "Ab"]
DATE_TEXT = re.compile(r"^\d{4}-\d{2}-\d{2}$")
EPOCH = datetime.date(1970, 1, 1)


def parse_corpus(path):
    """(section, entry) pairs: an entry is a dict of q (ours), s (SQLite's), ordered, may_be_empty and line."""
    entries, section = [], None
    with open(path, encoding="utf-8") as corpus:
        for number, raw in enumerate(corpus, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, text = line[0], line[2:]
            if kind == "=":
                section = text
            elif kind == "Q":
                entries.append((section, {"q": text, "s": text, "ordered": False, "may_be_empty": False,
                                          "line": number}))
            elif kind == "S":
                entries[-1][1]["s"] = text
            elif line == "O":
                entries[-1][1]["ordered"] = True
            elif line == "E":
                entries[-1][1]["may_be_empty"] = True
            else:
                raise ValueError("%s:%d: %r" % (path, number, line))
    return entries


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'%s'" % value
    return repr(value)


def generate():
    """The rows of every table, the way test_ospraxsq_sqlite.cpp makes them: (ID, Name, Kind) with a unique pair of
    ID and Name and no NULLs; (ID, K, F, D, S) with NULLs now and then, floats in quarters."""
    r = random.Random(20261216)
    tables = {}

    def names(count, id_range):
        rows, keys = [], set()
        for i in range(count):
            row = (i + 1 if id_range == 0 else r.randint(1, id_range), r.choice(NAMES), r.randint(0, 5))
            if row[:2] not in keys:
                keys.add(row[:2])
                rows.append(row)
        return rows

    for name, count, id_range in (("a", 40, 0), ("b", 25, 30), ("c", 10, 12), ("d", 6, 6)):
        tables[name] = names(count, id_range)
    base = datetime.date(2026, 2, 20)
    for name, count in (("m", 50), ("n", 15)):
        rows = []
        for row_id in range(1, count + 1):
            k = None if r.randrange(6) == 0 else r.randint(0, 3)
            f = None if r.randrange(5) == 0 else (r.randint(0, 39) - 12) / 4
            d = None if r.randrange(5) == 0 else (base + datetime.timedelta(days=r.randint(0, 29))).isoformat()
            s = None if r.randrange(6) == 0 else r.choice(NAMES[:5])
            rows.append((row_id, k, f, d, s))
        tables[name] = rows
    return tables


def shown(value):
    """One cell as text both engines agree on: dates as milliseconds since 1970 (the server's JSON form),
    integral floats as integers, other floats in six significant digits."""
    if value is None:
        return "NULL"
    if isinstance(value, str) and DATE_TEXT.match(value):
        return str((datetime.date.fromisoformat(value) - EPOCH).days * 86400000)
    if isinstance(value, float):
        return str(int(value)) if value.is_integer() else "%.6g" % value
    return str(value)


class ISAMCorpusTests(RecordedServer, unittest.TestCase):
    DIR_PREFIX = "cvnsrvr-isam-sqlite-e2e."

    @classmethod
    def set_up(cls):
        cls.corpus = parse_corpus(CORPUS)
        tables = generate()
        statements = []
        for name in "abcd":
            statements.append('CREATE TABLE %s (ID INTEGER, Name VARCHAR(20), Kind INTEGER, PRIMARY KEY (ID, Name))'
                              % name)
            statements.append("CREATE INDEX ByName ON %s (Name)" % name)
            statements.append("CREATE INDEX ByKind ON %s (Kind)" % name)
        for name in "mn":
            statements.append("CREATE TABLE %s (ID INTEGER, K INTEGER, F FLOAT, D DATE, S VARCHAR(10), "
                              "PRIMARY KEY (ID))" % name)
        for name, rows in tables.items():
            for row in rows:
                statements.append("INSERT INTO %s VALUES (%s)" % (name, ", ".join(map(literal, row))))
        isam = os.path.join(cls.dir, "isam")
        os.mkdir(isam)
        script = os.path.join(cls.dir, "make.sql")
        with open(script, "w", encoding="utf-8") as f:
            f.write(";\n".join(statements) + ";\n")
        made = subprocess.run([OSPSQL, "--database", isam, script], capture_output=True, text=True, timeout=300)
        assert made.returncode == 0, made.stdout

        cls.lite = sqlite3.connect(":memory:")
        cls.lite.execute("PRAGMA case_sensitive_like=ON")
        for name in "abcd":
            cls.lite.execute("CREATE TABLE %s (ID INTEGER, Name TEXT, Kind INTEGER)" % name)
        for name in "mn":
            cls.lite.execute("CREATE TABLE %s (ID INTEGER, K INTEGER, F REAL, D TEXT, S TEXT)" % name)
        for name, rows in tables.items():
            cls.lite.executemany("INSERT INTO %s VALUES (%s)" % (name, ", ".join("?" * len(rows[0]))), rows)

        cls.server = CvnServer(cls.dir, {
            "Database Directory": "db", "Log Directory": "logs", "IP Address": "127.0.0.1",
            "Default Administrator Password": PASSWORD,
        })
        cls.cookie = cls.login_as("Administrator", PASSWORD)
        cls.call("adddatabase", {"Name": "Corpus", "Description": "", "EngineType": 1,
                                 "Properties": {"DatabaseName": isam}})
        for index, (_, entry) in enumerate(cls.corpus):
            name = "Q%d" % index
            cls.call("adddataset", {"Database": "Corpus", "Name": name, "Description": "", "LocalizeDateTimes": False})
            cls.call("adddatasetcommand", {"Database": "Corpus", "DataSet": name, "Name": "Select",
                                           "Description": "", "SQL": entry["q"], "Logged": False})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.lite.close()
            cls.stop_and_check_secrets((PASSWORD,))
        finally:
            shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_query_of_the_corpus_agrees_with_sqlite(self):
        self.assertGreater(len(self.corpus), 60)
        for index, (section, entry) in enumerate(self.corpus):
            with self.subTest(line=entry["line"], section=section, query=entry["q"]):
                status, _, body = self.get("Corpus/Q%d/data" % index)
                self.assertEqual(status, 200, body)
                ours = [" ".join(shown(v) for v in row.values()) for row in json.loads(body)["Rows"]]
                theirs = [" ".join(shown(v) for v in row) for row in self.lite.execute(entry["s"]).fetchall()]
                if not entry["ordered"]:
                    ours.sort()
                    theirs.sort()
                self.assertEqual(ours, theirs)
                self.assertTrue(theirs or entry["may_be_empty"], "the query selects nothing")


if __name__ == "__main__":
    unittest.main()
