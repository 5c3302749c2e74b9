#!/usr/bin/env python3
"""End-to-end test of hlvsql --parse: the tree of a statement, a query and an expression from the command line and
from standard input, compile errors with their line and column (exit code 1), deep nesting, and the usage."""

import os
import subprocess
import unittest

BUILD_DIR = os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
HLVSQL = os.path.join(BUILD_DIR, "hlvsql")


def run(*args, stdin=None):
    result = subprocess.run([HLVSQL, *args], input=stdin, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


class HLVSQLParseTest(unittest.TestCase):
    def test_statement_tree(self):
        code, out, err = run("--parse", "DELETE FROM Orders o WHERE o.Qty < 1")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "ttDYNSTATEMENT toDELETE @1:13",
            "  0: ttQUERY @1:13",
            "    0: ttCLAUSE @1:13",
            "    1: ttCLAUSE @1:13",
            "    2: -",
            "    3: -",
            "    4: -",
            "    5: -",
            "    6: ttCLAUSE @1:13",
            "      0: ttTABLEREF name=\"Orders\" alias=\"o\" @1:13",
            "        0: -",
            "        1: ttCLAUSE @1:13",
            "        2: ttCLAUSE @1:13",
            "    7: ttCLAUSE @1:28",
            "      0: ttBINARY toLT type=4 @1:36",
            "        L: ttCOLUMNREF source=\"o\" name=\"Qty\" @1:28",
            "          0: -",
            "          1: -",
            "        R: ttCONST type=6 text=\"1\" @1:36",
        ])

    def test_expression_and_query_from_standard_input(self):
        code, out, _ = run("--parse", "--expression", stdin="CAST(d AS VARCHAR(10))\n  || 'é'".encode("utf-8"))
        self.assertEqual(code, 0)
        lines = out.splitlines()
        self.assertEqual(lines[0], "ttBINARY toADD @2:6")
        self.assertIn("R: ttCONST type=1 len=1 text=\"é\" @2:6", out)
        code, out, _ = run("--parse", "--query", "TABLE t")
        self.assertEqual(code, 0)
        self.assertIn("ttSELECTCOLUMN text=\"*\" @1:7", out)
        code, out, _ = run("--parse", "--options=poAllowRowValues", "--expression", "(a, b) = (1, 2)")
        self.assertEqual(code, 0)
        self.assertIn("ttROWVALUE @1:2", out)

    def test_compile_errors(self):
        cases = [
            (["--parse", "SELECT a FROM t WHERE\n  a = = 1"],
             "Halvex Error #700 An error was found in the expression at line 2 and column 7 "
             "(Expected expression but instead found =)"),
            (["--parse", "CREATE TABLE T (A VARCHAR)"],
             "Halvex Error #700 An error was found in the expression at line 1 and column 26 "
             "(Expected ( but instead found ))"),
            (["--parse", "--expression", "SUM(x)"],
             "Halvex Error #700 An error was found in the expression at line 1 and column 1 "
             "(Invalid expression SUM found, aggregate functions not allowed)"),
            (["--parse", "--query", "SELECT 1 x y"],
             "Halvex Error #700 An error was found in the expression at line 1 and column 12 "
             "(Expected end of expression but instead found y)"),
        ]
        for args, message in cases:
            code, out, err = run(*args)
            self.assertEqual((code, out, err.strip()), (1, "", message), args)

    def test_deep_nesting_is_a_compile_error(self):
        text = "(" * 10000 + "1" + ")" * 10000
        code, _, err = run("--parse", "--expression", stdin=text.encode())
        self.assertEqual(code, 1)
        self.assertIn("Halvex Error #700", err)
        self.assertIn("more than 1000 nesting levels", err)
        code, _, err = run("--parse", "--max-nesting=20", "--expression", "(" * 30 + "1" + ")" * 30)
        self.assertEqual(code, 1)
        self.assertIn("more than 20 nesting levels", err)

    def test_usage(self):
        for args in [(), ("--frobnicate", "1"), ("--eval", "--frobnicate", "1"), ("--parse", "--frobnicate"),
                     ("--parse", "--options=poNothing", "1")]:
            code, out, err = run(*args)
            self.assertEqual(code, 2, args)
            self.assertEqual(out, "")
            self.assertTrue(err, args)
        code, out, err = run("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("usage: hlvsql --parse"), out)


if __name__ == "__main__":
    unittest.main()
