#!/usr/bin/env python3
"""End-to-end test of the command lines of the programs other than cvnsrvr (whose switches ignore what they do not
know): --help, also after other arguments, prints the usage on standard output with exit code 0, and an option the
program does not know is refused on standard error with exit code 2, before the program does anything."""

import os
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = os.path.abspath(
    os.environ.get("CVN_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test")))

# program: (a text its usage holds, the arguments of a command line with an unknown option, the refusal's text on
# standard error: the SQL drivers answer with their usage)
PROGRAMS = {
    "cvnapp": ("usage: cvnapp pack PROJECT [-o FILE]", ["check", "project", "--no-such-option"],
               "cvnapp: unknown option --no-such-option (cvnapp --help shows the usage)\n"),
    "cvncert": ("Usage: cvncert <Certificate Name>", ["web01", "--no-such-option"],
                "cvncert: unknown option --no-such-option (cvncert --help shows the usage)\n"),
    "hlvsql": ("usage: hlvsql --run --config FOLDER", ["--run", "--config", "cfg", "--no-such-option"],
               "usage: hlvsql --parse"),
    "hlvsrvr": ("usage: hlvsrvr [--ini FILE] [--config FOLDER]", ["--config", "cfg", "--no-such-option"],
                "hlvsrvr: unknown option --no-such-option (hlvsrvr --help shows the usage)\n"),
    "ospsql": ("usage: ospsql --database FOLDER", ["--database", "db", "--no-such-option"], "usage: ospsql --database"),
    "ospsrvr": ("usage: ospsrvr [--address A] [--port N]", ["--port", "0", "--no-such-option"],
                "ospsrvr: unknown option --no-such-option (ospsrvr --help shows the usage)\n"),
}


class ProgramUsageTest(unittest.TestCase):
    def run_program(self, program, args, folder):
        env = dict(os.environ, CVN_CERTIFICATE_STORE=os.path.join(folder, "store"))
        return subprocess.run([os.path.join(BUILD_DIR, program), *args], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def test_help_and_unknown_options(self):
        for program, (usage, unknown, refusal) in PROGRAMS.items():
            with self.subTest(program=program), tempfile.TemporaryDirectory(prefix="usage-e2e.") as folder:
                # --help alone, and after the arguments of a command line that would otherwise run.
                for args in (["--help"], unknown[:-1] + ["--help"]):
                    result = self.run_program(program, args, folder)
                    self.assertEqual(result.returncode, 0, (args, result.stderr))
                    self.assertIn(usage, result.stdout.decode())
                    self.assertEqual(result.stderr, b"")

                result = self.run_program(program, unknown, folder)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertTrue(result.stderr.decode().startswith(refusal), result.stderr)
                # Refused before anything was made: no store, configuration or database.
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    for name in PROGRAMS:
        if not os.access(os.path.join(BUILD_DIR, name), os.X_OK):
            print(name + " not built in " + BUILD_DIR, file=sys.stderr)
            sys.exit(1)
    unittest.main()
