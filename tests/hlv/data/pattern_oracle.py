#!/usr/bin/env python3
# Answers pattern cases with the reference matchers: SQLite's LIKE (case-sensitive, optional ESCAPE) and Python's
# fnmatch for "*" masks. Input lines: kind, text, pattern and escape separated by tabs ("like" or "star"); the
# output has one line per case, 1 for a match and 0 otherwise.
import fnmatch
import sqlite3
import sys

connection = sqlite3.connect(":memory:")
connection.execute("PRAGMA case_sensitive_like=ON")
out = []
with open(sys.argv[1], encoding="utf-8") as cases:
    for line in cases:
        kind, text, pattern, escape = line.rstrip("\n").split("\t")
        if kind == "like":
            if escape:
                row = connection.execute("SELECT ? LIKE ? ESCAPE ?", (text, pattern, escape)).fetchone()
            else:
                row = connection.execute("SELECT ? LIKE ?", (text, pattern)).fetchone()
            out.append("1" if row[0] else "0")
        else:
            out.append("1" if fnmatch.fnmatchcase(text, pattern) else "0")
print("\n".join(out))
