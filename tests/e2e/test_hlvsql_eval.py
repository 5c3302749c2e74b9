#!/usr/bin/env python3
"""End-to-end test of hlvsql --eval against SQLite: a seeded generator writes random expressions of the subset both
engines share (integer and float arithmetic, comparisons, AND/OR/NOT with NULLs, CASE, COALESCE, NULLIF, IN,
BETWEEN, LIKE, string functions) once in our dialect and once in SQLite's, and the results must agree once the
engine's documented differences are taken into account (DIVERGENCES below)."""

import math
import os
import random
import sqlite3
import subprocess
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")

# Where the engine differs from SQLite on purpose, and how the generator writes the SQLite side so that both agree.
DIVERGENCES = [
    ("integer / integer", "gives FLOAT (7 / 2 = 3.5)", "the SQLite side divides 1.0 * a by b"),
    ("NULL items of an IN list", "are skipped (2 IN (1, NULL) is FALSE)", "the SQLite side leaves them out"),
    ("text comparison", "ignores trailing spaces ('a ' = 'a')", "the SQLite side compares RTRIM of both"),
    ("division and MOD by 0", "give NULL", "the same in SQLite"),
    ("LENGTH(NULL)", "is 0", "the SQLite side is IFNULL(LENGTH(x), 0)"),
    ("+ on texts", "concatenates", "the SQLite side uses ||"),
    ("POS with a NULL argument or an empty part", "gives 0",
     "the SQLite side is IFNULL(INSTR(t, p), 0), 0 for an empty part"),
    ("BETWEEN with a NULL bound", "is NULL (5 BETWEEN NULL AND 3)", "the SQLite side tests the bounds for NULL first"),
    ("LIKE", "is case-sensitive", "SQLite runs with PRAGMA case_sensitive_like = ON"),
    ("integer overflow", "raises error 1011", "a SQLite result beyond the 32/64-bit range matches the error"),
]


def run_lines(expressions):
    text = "".join(e + "\n" for e in expressions)
    result = subprocess.run([HLVSQL, "--eval", "--lines"], input=text.encode("utf-8"), capture_output=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr.decode("utf-8")
    return result.stdout.decode("utf-8").splitlines()


class TGenerator:
    """Expressions of four kinds, each as (ours, sqlite)."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)

    def pick(self, *choices):
        return self.rnd.choice(choices)

    def expr(self, kind, depth):
        return getattr(self, kind)(depth)

    def int(self, depth):
        r = self.rnd
        if depth <= 0 or r.random() < 0.25:
            if r.random() < 0.1:
                return "CAST(NULL AS INTEGER)", "NULL"
            n = r.randint(-20, 20)
            return (f"({n})", f"({n})")
        form = r.randrange(10)
        if form <= 2:
            (a, la), (b, lb) = self.int(depth - 1), self.int(depth - 1)
            op = self.pick("+", "-", "*")
            return f"({a} {op} {b})", f"({la} {op} {lb})"
        if form == 3:
            (a, la), (b, lb) = self.int(depth - 1), self.int(depth - 1)
            return f"({a} MOD {b})", f"({la} % {lb})"
        if form == 4:
            (c, lc), (a, la), (b, lb) = self.bool(depth - 1), self.int(depth - 1), self.int(depth - 1)
            return f"CASE WHEN {c} THEN {a} ELSE {b} END", f"CASE WHEN {lc} THEN {la} ELSE {lb} END"
        if form == 5:
            (a, la), (b, lb) = self.int(depth - 1), self.int(depth - 1)
            return f"COALESCE({a}, {b})", f"COALESCE({la}, {lb})"
        if form == 6:
            (a, la), (b, lb) = self.int(depth - 1), self.int(depth - 1)
            return f"NULLIF({a}, {b})", f"NULLIF({la}, {lb})"
        if form == 7:
            t, lt = self.text(depth - 1)
            return f"LENGTH({t})", f"IFNULL(LENGTH({lt}), 0)"
        if form == 8:
            (p, lp), (t, lt) = self.text(depth - 1), self.text(depth - 1)
            return f"POS({p}, {t})", f"(CASE WHEN {lp} = '' THEN 0 ELSE IFNULL(INSTR({lt}, {lp}), 0) END)"
        a, la = self.int(depth - 1)
        return f"ABS({a})", f"ABS({la})"

    def float(self, depth):
        r = self.rnd
        if depth <= 0 or r.random() < 0.25:
            if r.random() < 0.1:
                return "CAST(NULL AS FLOAT)", "NULL"
            v = self.pick("0.5", "1.25", "2.0", "3.75", "0.0", "10.5", "100.125")
            return (f"({v})", f"({v})") if r.random() < 0.7 else (f"(-{v})", f"(-{v})")
        form = r.randrange(4)
        if form == 0:
            (a, la), (b, lb) = self.num(depth - 1), self.num(depth - 1)
            return f"({a} / {b})", f"(1.0 * {la} / {lb})"
        if form == 1:
            (a, la), (b, lb) = self.float(depth - 1), self.num(depth - 1)
            op = self.pick("+", "-", "*")
            return f"({a} {op} {b})", f"({la} {op} {lb})"
        if form == 2:
            (c, lc), (a, la), (b, lb) = self.bool(depth - 1), self.float(depth - 1), self.float(depth - 1)
            return f"CASE WHEN {c} THEN {a} ELSE {b} END", f"CASE WHEN {lc} THEN {la} ELSE {lb} END"
        (a, la), (b, lb) = self.float(depth - 1), self.float(depth - 1)
        return f"COALESCE({a}, {b})", f"COALESCE({la}, {lb})"

    def num(self, depth):
        return self.int(depth) if self.rnd.random() < 0.5 else self.float(depth)

    def text(self, depth):
        r = self.rnd
        if depth <= 0 or r.random() < 0.3:
            if r.random() < 0.1:
                return "CAST(NULL AS VARCHAR(10))", "NULL"
            s = "".join(r.choice("abcAB%_") for _ in range(r.randint(0, 4)))
            return f"'{s}'", f"'{s}'"
        form = r.randrange(9)
        if form == 0:
            (a, la), (b, lb) = self.text(depth - 1), self.text(depth - 1)
            return f"({a} + {b})", f"({la} || {lb})"
        if form == 1:
            a, la = self.text(depth - 1)
            f = self.pick("UPPER", "LOWER")
            return f"{f}({a})", f"{f}({la})"
        if form == 2:
            (a, la), (i, li), (n, ln) = self.text(depth - 1), self.int(0), self.int(0)
            return f"SUBSTRING({a} FROM {i} FOR {n})", f"SUBSTR({la}, MAX({li}, 1), MAX({ln}, 0))"
        if form == 3:
            (a, la), (n, ln) = self.text(depth - 1), self.int(0)
            return f"LEFT({a}, {n})", f"SUBSTR({la}, 1, MAX({ln}, 0))"
        if form == 4:
            # A non-empty search text: SQLite returns the text unchanged for an empty one even with a NULL
            # replacement.
            search = "".join(r.choice("abAB") for _ in range(r.randint(1, 2)))
            (s, ls), (p, lp), (t, lt) = (f"'{search}'", f"'{search}'"), self.text(0), self.text(depth - 1)
            return f"REPLACE({s}, {p}, {t})", f"REPLACE({lt}, {ls}, {lp})"
        if form == 5:
            (c, lc), (a, la), (b, lb) = self.bool(depth - 1), self.text(depth - 1), self.text(depth - 1)
            return f"CASE WHEN {c} THEN {a} ELSE {b} END", f"CASE WHEN {lc} THEN {la} ELSE {lb} END"
        if form == 6:
            (a, la), (b, lb) = self.text(depth - 1), self.text(depth - 1)
            return f"COALESCE({a}, {b})", f"COALESCE({la}, {lb})"
        if form == 7:
            (a, la), (b, lb) = self.text(depth - 1), self.text(depth - 1)
            return f"NULLIF({a}, {b})", f"NULLIF({la}, {lb})"
        (a, la), (b, lb) = self.text(depth - 1), self.text(depth - 1)
        return f"CONCAT({a}, {b})", f"({la} || {lb})"

    def bool(self, depth):
        r = self.rnd
        if depth <= 0 or r.random() < 0.15:
            v = self.pick("TRUE", "FALSE", "CAST(NULL AS BOOLEAN)")
            return v, {"TRUE": "1", "FALSE": "0"}.get(v, "NULL")
        form = r.randrange(10)
        if form <= 1:
            op = self.pick("=", "<>", "<", "<=", ">", ">=")
            if r.random() < 0.3:
                (a, la), (b, lb) = self.text(depth - 1), self.text(depth - 1)
                return f"({a} {op} {b})", f"(RTRIM({la}) {op} RTRIM({lb}))"
            (a, la), (b, lb) = self.num(depth - 1), self.num(depth - 1)
            return f"({a} {op} {b})", f"({la} {op} {lb})"
        if form == 2:
            (a, la), (b, lb) = self.bool(depth - 1), self.bool(depth - 1)
            op = self.pick("AND", "OR")
            return f"({a} {op} {b})", f"({la} {op} {lb})"
        if form == 3:
            a, la = self.bool(depth - 1)
            return f"(NOT {a})", f"(NOT {la})"
        if form == 4:
            (a, la), (b, lb), (c, lc) = self.int(depth - 1), self.int(depth - 1), self.int(depth - 1)
            neg = self.pick("", "NOT ")
            return (f"({a} {neg}BETWEEN {b} AND {c})",
                    f"(CASE WHEN {lb} IS NULL OR {lc} IS NULL THEN NULL ELSE ({la} {neg}BETWEEN {lb} AND {lc}) END)")
        if form == 5:
            a, la = self.int(depth - 1)
            items = [self.int(0) for _ in range(r.randint(1, 5))]
            neg = self.pick("", "NOT ")
            ours = ", ".join(i[0] for i in items)
            lite = ", ".join(i[1] for i in items if i[1] != "NULL")
            if neg:
                # NOT IN: every item NULL gives FALSE; otherwise the NULL items are skipped.
                if not lite:
                    return f"({a} NOT IN ({ours}))", f"(CASE WHEN {la} IS NULL THEN NULL ELSE 0 END)"
            return f"({a} {neg}IN ({ours}))", f"({la} {neg}IN ({lite}))"
        if form == 6:
            (a, la), (p, lp) = self.text(depth - 1), self.text(0)
            neg = self.pick("", "NOT ")
            return f"({a} {neg}LIKE {p})", f"({la} {neg}LIKE {lp})"
        if form == 7:
            a, la = self.num(depth - 1)
            neg = self.pick("", "NOT ")
            return f"({a} IS {neg}NULL)", f"({la} IS {neg}NULL)"
        if form == 8:
            (c, lc), (a, la), (b, lb) = self.bool(depth - 1), self.bool(depth - 1), self.bool(depth - 1)
            return f"CASE WHEN {c} THEN {a} ELSE {b} END", f"CASE WHEN {lc} THEN {la} ELSE {lb} END"
        (a, la), (b, lb) = self.bool(depth - 1), self.bool(depth - 1)
        return f"COALESCE({a}, {b})", f"COALESCE({la}, {lb})"


def same(ours, lite):
    """Compares our printed value with SQLite's Python value."""
    value, _, type_name = ours.partition("\t")
    if lite is None:
        return value == "NULL"
    if value == "NULL":
        return False
    if type_name == "Boolean":
        return (value == "TRUE") == bool(lite)
    if isinstance(lite, (int, float)) and not isinstance(lite, bool):
        try:
            number = float(value)
        except ValueError:
            return False
        return math.isclose(number, float(lite), rel_tol=1e-12, abs_tol=1e-12)
    return value == lite


class HLVSQLEvalTest(unittest.TestCase):
    def setUp(self):
        self.db = sqlite3.connect(":memory:")
        self.db.execute("PRAGMA case_sensitive_like = ON")

    def tearDown(self):
        self.db.close()

    def lite(self, text):
        return self.db.execute("SELECT " + text).fetchone()[0]

    def test_generated_expressions_agree_with_sqlite(self):
        gen = TGenerator(20261214)
        kinds = ["int", "float", "bool", "text"]
        pairs = [gen.expr(kinds[i % 4], 1 + i % 4) for i in range(2400)]
        answers = run_lines([p[0] for p in pairs])
        self.assertEqual(len(answers), len(pairs))
        failures = []
        overflows = 0
        for (ours_text, lite_text), answer in zip(pairs, answers):
            lite = self.lite(lite_text)
            if answer.startswith("ERROR"):
                # Integer overflow raises the range error where SQLite leaves the 32-bit range.
                if "#1011" in answer and isinstance(lite, (int, float)) and abs(lite) > 2**31 - 1:
                    overflows += 1
                    continue
                failures.append((ours_text, answer, lite_text, lite))
            elif not same(answer, lite):
                failures.append((ours_text, answer, lite_text, lite))
        self.assertEqual(failures[:5], [], f"{len(failures)} of {len(pairs)} differ")

    def test_divergence_table(self):
        # Each row of DIVERGENCES, shown on one expression: ours, our answer, SQLite's own answer of the same text.
        cases = [
            ("7 / 2", "3.5\tFloat", "7 / 2", 3),
            ("2 IN (1, CAST(NULL AS INTEGER))", "FALSE\tBoolean", "2 IN (1, NULL)", None),
            ("'a ' = 'a'", "TRUE\tBoolean", "'a ' = 'a'", 0),
            ("7 / 0", "NULL\tFloat", "7 / 0", None),
            ("7 MOD 0", "NULL\tInteger", "7 % 0", None),
            ("LENGTH(CAST(NULL AS VARCHAR(5)))", "0\tInteger", "LENGTH(NULL)", None),
            ("'a' + 'b'", "ab\tVarChar", "'a' || 'b'", "ab"),
            ("POS('a', CAST(NULL AS VARCHAR(5)))", "0\tInteger", "INSTR(NULL, 'a')", None),
            ("POS('', 'abc')", "0\tInteger", "INSTR('abc', '')", 1),
            ("5 BETWEEN CAST(NULL AS INTEGER) AND 3", "NULL\tBoolean", "5 BETWEEN NULL AND 3", 0),
            ("'abc' LIKE 'A%'", "FALSE\tBoolean", "'abc' LIKE 'A%'", 1),
        ]
        answers = run_lines([c[0] for c in cases])
        for (ours, expected, lite_text, lite_expected), answer in zip(cases, answers):
            self.assertEqual(answer, expected, ours)
            self.db.execute("PRAGMA case_sensitive_like = OFF")
            self.assertEqual(self.lite(lite_text), lite_expected, lite_text)
        overflow = run_lines(["2147483647 + 1", "CAST(9223372036854775807 AS BIGINT) * 2"])
        self.assertTrue(all("#1011" in line for line in overflow), overflow)

    def test_single_expression_and_errors(self):
        result = subprocess.run([HLVSQL, "--eval", "CAST(1 AS DECIMAL(19,4)) / 3"], capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout.decode()), (0, "0.3333\tDecimal\n"))
        result = subprocess.run([HLVSQL, "--eval", "SQRT(-1)"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Halvex Error #1011", result.stderr.decode())
        result = subprocess.run([HLVSQL, "--eval", "1 +"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Halvex Error #700", result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
